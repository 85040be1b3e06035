# The layers of the source folders, and the check that keeps them: a file may
# include (and name the namespace of) only its own folder and the folders below
# it; and only platform/ includes the operating system's headers (POSIX's and
# Windows' end in .h, the C++ library's do not), so that nothing else calls
# the host: not the terminal's conversation, nor the file layer's rules. Run
# as a script:
#
#   cmake -DSOURCE_DIR=<src> [-DSTAMP=<file>] -P layers.cmake
#
# It fails, naming each file and include that crosses a layer the wrong way.
#
#   run/        the order of the run; may use everything below
#   bulletin/   the bulletins from the host's files     (base, files, screen)
#   failure/    the error screens                       (base, console, images)
#   console/    the emulated VGA console and its shows  (base, images)
#   platform/   only what calls the operating system: the host's file calls,
#               console hosts, the Linux console, signals, dates
#               (base, files, terminal, and the console's host interfaces
#               that it implements)
#   terminal/   a terminal's bytes, the conversation with it and the console
#               hosts' outline (base, the console's host interfaces and model)
#   files/      the host's files, over the host's table of calls (base)
#   screen/     the screen that a caller's terminal draws: the DOS ANSI
#               driver's rules on 80 columns (base)
#   images/     the screen pictures                     (nothing)
#   base/       text, how a run ends, the file check, the break request (nothing)

set(quelt_layers base images files screen terminal platform console failure bulletin run)
# The one layer that calls the operating system.
set(quelt_host_layer platform)

set(quelt_uses_base "")
set(quelt_uses_images "")
set(quelt_uses_files base)
set(quelt_uses_screen base)
set(quelt_uses_terminal base console/host.h console/vga.h)
set(quelt_uses_platform base files terminal console/host.h console/vga.h)
set(quelt_uses_console base images)
set(quelt_uses_failure base console images)
set(quelt_uses_bulletin base files screen)
set(quelt_uses_run base images files screen terminal platform console failure bulletin)

if(NOT DEFINED SOURCE_DIR)
  message(FATAL_ERROR "layers.cmake: SOURCE_DIR is not set")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

set(crossings "")
foreach(layer IN LISTS quelt_layers)
  file(GLOB_RECURSE files "${SOURCE_DIR}/${layer}/*.h" "${SOURCE_DIR}/${layer}/*.cpp")
  list(SORT files)
  set(allowed ${layer} ${quelt_uses_${layer}})
  foreach(file IN LISTS files)
    file(RELATIVE_PATH shown "${SOURCE_DIR}" "${file}")
    file(STRINGS "${file}" lines)
    set(line_number 0)
    foreach(line IN LISTS lines)
      math(EXPR line_number "${line_number} + 1")
      # Comments say what they like.
      string(REGEX REPLACE "//.*$" "" code "${line}")
      set(targets "")
      if(NOT layer STREQUAL quelt_host_layer AND
         code MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]+[.]h)>")
        list(APPEND crossings
             "${shown}:${line_number}: ${layer}/ includes <${CMAKE_MATCH_1}>, a header of the host, which only ${quelt_host_layer}/ may")
        continue()
      endif()
      if(code MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
        set(target "${CMAKE_MATCH_1}")
        string(REGEX MATCH "^[^/]+" folder "${target}")
        if(NOT target MATCHES "/")
          list(APPEND crossings "${shown}:${line_number}: includes \"${target}\" without its folder")
          continue()
        endif()
        list(APPEND targets "${folder}|${target}")
      endif()
      # A namespace of another folder, opened or named: namespace quelt::run,
      # run::Run, quelt::bulletin::TemplateSet. A folder of which one header may
      # be used may be named.
      string(REGEX MATCHALL "[A-Za-z0-9_:]*::" names "${code}")
      foreach(name IN LISTS names)
        string(REGEX REPLACE "^::" "" name "${name}")
        string(REGEX REPLACE "^quelt::" "" name "${name}")
        string(REGEX MATCH "^[a-z]+::" folder "${name}")
        string(REPLACE "::" "" folder "${folder}")
        if(NOT folder STREQUAL "")
          list(APPEND targets "${folder}|${folder}::")
        endif()
      endforeach()
      if(code MATCHES "namespace[ \t]+quelt::([a-z]+)")
        list(APPEND targets "${CMAKE_MATCH_1}|namespace quelt::${CMAKE_MATCH_1}")
      endif()
      foreach(entry IN LISTS targets)
        string(REPLACE "|" ";" parts "${entry}")
        list(GET parts 0 folder)
        list(GET parts 1 what)
        list(FIND quelt_layers "${folder}" known)
        if(known EQUAL -1)
          continue()
        endif()
        list(FIND allowed "${folder}" folder_allowed)
        list(FIND allowed "${what}" file_allowed)
        if(what MATCHES "::$")
          foreach(use IN LISTS allowed)
            if(use MATCHES "^${folder}/")
              set(file_allowed 0)
            endif()
          endforeach()
        endif()
        if(folder_allowed EQUAL -1 AND file_allowed EQUAL -1)
          list(JOIN quelt_uses_${layer} ", " may)
          if(may STREQUAL "")
            set(may "nothing else")
          endif()
          list(APPEND crossings
               "${shown}:${line_number}: ${layer}/ uses ${what} (it may use ${may})")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

if(crossings)
  list(REMOVE_DUPLICATES crossings)
  list(JOIN crossings "\n  " listed)
  message(FATAL_ERROR "Includes that cross the layers the wrong way (see src/layers.cmake):\n  ${listed}")
endif()
if(DEFINED STAMP)
  file(WRITE "${STAMP}" "layers checked\n")
endif()
