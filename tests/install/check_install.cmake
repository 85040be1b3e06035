# Installs the build twice, once into a prefix of one's choice and once as a
# package build does (prefix /usr under DESTDIR), and checks each tree: every
# file that a sysop gets is in its place with the content of the source (every
# file that the README links to among them), the installed program and the
# example board's data writer run, and nothing else is installed (no test
# program, no library).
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
  "${DOCDIR}/LICENSE=LICENSE"
  "${DOCDIR}/examples/systemd/quelt.service=examples/systemd/quelt.service"
  "${DOCDIR}/examples/systemd/quelt.timer=examples/systemd/quelt.timer"
  "${DOCDIR}/examples/web/nginx.conf=examples/web/nginx.conf"
  "${DOCDIR}/examples/web/apache.conf=examples/web/apache.conf")
foreach(template IN LISTS templates)
  list(APPEND expected "${DATADIR}/quelt/board/${template}=examples/board/${template}")
endforeach()
# What the installed README links to (its pictures, the manual) lies beside it
# under the same relative name.
file(STRINGS "${SOURCE_DIR}/README.md" linking_lines REGEX "\\]\\([^)]+\\)")
foreach(line IN LISTS linking_lines)
  string(REGEX MATCHALL "\\]\\([^)]+\\)" links "${line}")
  foreach(link IN LISTS links)
    string(REGEX REPLACE "^\\]\\(([^)]+)\\)$" "\\1" target "${link}")
    if(NOT target MATCHES "^[a-z]+:" AND NOT target MATCHES "^#")
      list(APPEND expected "${DOCDIR}/${target}=${target}")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES expected)

function(check_tree prefix_dir)
  set(wanted "${BINDIR}/quelt" "lib/quelt/quelt-board")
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
  execute_process(COMMAND "${prefix_dir}/lib/quelt/quelt-board" --help
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status STREQUAL "0" OR NOT out MATCHES "^Usage: quelt-board")
    message(SEND_ERROR "installed quelt-board --help gave ${status}, output [${out}], errors [${err}]")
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

# The nightly unit runs the program where the package installs it, and its
# comment gives where an install from the source (prefix /usr/local) puts it.
file(STRINGS "${SOURCE_DIR}/examples/systemd/quelt.service" unit_lines)
set(exec_start "")
set(source_program "")
foreach(line IN LISTS unit_lines)
  if(line MATCHES "^ExecStart=([^ ]+)")
    set(exec_start "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^#.*(/usr/local/[^ ,;)\"]+quelt)")
    set(source_program "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT exec_start STREQUAL "/usr/${BINDIR}/quelt")
  message(SEND_ERROR "the unit's ExecStart runs ${exec_start}, not the package's /usr/${BINDIR}/quelt")
endif()
if(NOT source_program STREQUAL "/usr/local/${BINDIR}/quelt")
  message(SEND_ERROR "the unit names [${source_program}] for a source install, not /usr/local/${BINDIR}/quelt")
endif()

# Every installed path that the documents and the unit give a sysop (under
# /usr, as the package installs, or /usr/local, as a source install does) is
# in the installed tree at that place below the prefix. The package's
# copyright file is the install's LICENSE.
set(documents README.md QUELT.DOC docs/quelt.1 examples/systemd/quelt.service)
set(checked 0)
foreach(document IN LISTS documents)
  file(READ "${SOURCE_DIR}/${document}" text)
  string(REGEX MATCHALL "/usr/(local/)?(bin/quelt|lib/quelt/[A-Za-z0-9_.*/-]*|share/quelt/[A-Za-z0-9_.*/-]*|share/doc/quelt/[A-Za-z0-9_.*/-]*|share/man/man1/quelt[.]1)"
         paths "${text}")
  list(REMOVE_DUPLICATES paths)
  foreach(path IN LISTS paths)
    # A stop after the path, a folder's last separator; a pattern (quelt.*)
    # is looked for as the shell would.
    string(REGEX REPLACE "[./]+$" "" path "${path}")
    string(REGEX REPLACE "^/usr/(local/)?" "" below "${path}")
    string(REGEX REPLACE "^share/doc/quelt/copyright$" "${DOCDIR}/LICENSE" below "${below}")
    math(EXPR checked "${checked} + 1")
    file(GLOB found LIST_DIRECTORIES true "${STAGE}/destdir/usr/${below}")
    if(NOT found)
      message(SEND_ERROR "${document} gives ${path}, which the install does not hold")
    endif()
  endforeach()
endforeach()
if(checked LESS 8)
  message(SEND_ERROR "the documents give only ${checked} installed paths: are they read?")
endif()
