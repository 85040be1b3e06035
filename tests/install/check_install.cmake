# Installs the build twice, once into a prefix of one's choice and once as a
# package build does (prefix /usr under DESTDIR), and checks each tree: every
# file that a sysop gets is in its place with the content of the source, the
# installed program runs, and nothing else is installed (no test program, no
# library, no data writer).
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DSTAGE=... -DSETSID=...
#         -DBINDIR=... -DMANDIR=... -DDOCDIR=... -DDATADIR=... -P check_install.cmake

set(templates LASTCALL.ANS INBOUND.ANS OUTBOUND.ANS ENTER.ANS
              LASTCALL.ASC INBOUND.ASC OUTBOUND.ASC ENTER.ASC)

# Installed path (relative to the prefix) and the source file it must equal.
set(expected
  "${MANDIR}/man1/quelt.1=docs/quelt.1"
  "${DOCDIR}/QUELT.DOC=QUELT.DOC"
  "${DOCDIR}/README.md=README.md"
  "${DOCDIR}/docs/images/progress.png=docs/images/progress.png"
  "${DOCDIR}/docs/images/help.png=docs/images/help.png"
  "${DOCDIR}/docs/images/error.png=docs/images/error.png"
  "${DOCDIR}/docs/images/bulletin.png=docs/images/bulletin.png"
  "${DOCDIR}/examples/systemd/quelt.service=examples/systemd/quelt.service"
  "${DOCDIR}/examples/systemd/quelt.timer=examples/systemd/quelt.timer")
foreach(template IN LISTS templates)
  list(APPEND expected "${DATADIR}/quelt/board/${template}=examples/board/${template}")
endforeach()

function(check_tree prefix_dir)
  set(wanted "${BINDIR}/quelt")
  foreach(entry IN LISTS expected)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 installed)
    list(GET pair 1 source)
    list(APPEND wanted "${installed}")
    if(NOT EXISTS "${prefix_dir}/${installed}")
      message(SEND_ERROR "${installed} was not installed")
      continue()
    endif()
    file(SHA256 "${prefix_dir}/${installed}" got)
    file(SHA256 "${SOURCE_DIR}/${source}" want)
    if(NOT got STREQUAL want)
      message(SEND_ERROR "${installed} differs from ${source}")
    endif()
  endforeach()

  file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE "${prefix_dir}" "${prefix_dir}/*")
  list(SORT found)
  list(SORT wanted)
  if(NOT found STREQUAL wanted)
    set(extra ${found})
    list(REMOVE_ITEM extra ${wanted})
    set(missing ${wanted})
    list(REMOVE_ITEM missing ${found})
    message(SEND_ERROR "installed tree under ${prefix_dir} differs: extra [${extra}] missing [${missing}]")
  endif()

  # The installed program runs on its own: the help screen without a terminal
  # ends at once with exit code 0 and prints nothing.
  execute_process(COMMAND "${SETSID}" -w "${prefix_dir}/${BINDIR}/quelt" /?
                  INPUT_FILE /dev/null
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status STREQUAL "0" OR NOT out STREQUAL "" OR NOT err STREQUAL "")
    message(SEND_ERROR "installed quelt /? gave ${status}, output [${out}], errors [${err}]")
  endif()
endfunction()

file(REMOVE_RECURSE "${STAGE}")

# A prefix of the user's choice.
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${STAGE}/prefix"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "cmake --install --prefix failed: ${status}")
endif()
check_tree("${STAGE}/prefix")

# As a package build installs: prefix /usr inside a staging directory.
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "DESTDIR=${STAGE}/destdir"
                        "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix /usr
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "cmake --install with DESTDIR failed: ${status}")
endif()
check_tree("${STAGE}/destdir/usr")
file(GLOB top RELATIVE "${STAGE}/destdir" "${STAGE}/destdir/*")
if(NOT top STREQUAL "usr")
  message(SEND_ERROR "DESTDIR install wrote outside usr/: ${top}")
endif()
