# Checks who may include whom under SOURCE_DIR/src, so that a stray include
# fails a test instead of slowly tying the layers together:
#
#   app/            the program's wiring: may include everything.
#   platform/gtk/   the desktop backends: the platform interfaces, common/ and
#   platform/posix/ each other only; never the program's rules or its wiring.
#   shell/ account/ notifications/ push/ webbridge/
#                   the rules and the controller: never a toolkit header,
#                   a backend or the wiring.
#   common/, platform/*.h
#                   below all of them: only each other and the standard and
#                   value libraries.
#
# Usage: cmake -DSOURCE_DIR=<tree> -P check.cmake. Prints every offending
# file with the include it should not have, and fails if there is one. A
# layer with no file to check fails too: a check of nothing (a moved tree, a
# wrong SOURCE_DIR, a glob that no longer matches) proves nothing.

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(toolkit "^<(gtk|gdk|glib|gio|gobject|webkit2|webkit|jsc|libsoup|libsecret|libnotify|libayatana[^/]*|atk|cairo|pango)[/.]")
set(rules "^\"(shell|account|notifications|push|webbridge)/")
set(backends "^\"platform/(gtk|posix)/")
set(wiring "^\"app/")

set(violations 0)
set(empty_layers "")

# check_layer(<label> FILES <globs under src/>... FORBID <regex>...) reports
# every include in those files that matches one of the regexes. A glob is
# recursive only when it says "**/" (the interfaces sit directly in
# platform/, the backends in folders below it).
function(check_layer label)
  cmake_parse_arguments(ARG "" "" "FILES;FORBID" ${ARGN})
  set(found ${violations})
  set(checked 0)
  foreach(pattern IN LISTS ARG_FILES)
    if(pattern MATCHES "^(.*)\\*\\*/(.*)$")
      file(GLOB_RECURSE files "${SOURCE_DIR}/src/${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
    else()
      file(GLOB files LIST_DIRECTORIES false "${SOURCE_DIR}/src/${pattern}")
    endif()
    foreach(file IN LISTS files)
      math(EXPR checked "${checked} + 1")
      file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include")
      foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*" "" target "${line}")
        foreach(forbidden IN LISTS ARG_FORBID)
          if(target MATCHES "${forbidden}")
            file(RELATIVE_PATH shown "${SOURCE_DIR}" "${file}")
            message("${label}: ${shown} includes ${target}")
            math(EXPR found "${found} + 1")
          endif()
        endforeach()
      endforeach()
    endforeach()
  endforeach()
  message(STATUS "${label}: ${checked} file(s) checked")
  if(checked EQUAL 0)
    message("${label}: no file to check under ${SOURCE_DIR}/src")
    set(empty_layers "${empty_layers};${label}" PARENT_SCOPE)
  endif()
  set(violations ${found} PARENT_SCOPE)
endfunction()

check_layer("a backend knows a rule or the wiring"
  FILES "platform/gtk/**/*.h" "platform/gtk/**/*.cpp" "platform/posix/*.h" "platform/posix/*.cpp"
  FORBID "${rules}" "${wiring}")
check_layer("the core knows the toolkit, a backend or the wiring"
  FILES "shell/*" "account/*" "notifications/*" "push/*" "webbridge/*"
  FORBID "${toolkit}" "${backends}" "${wiring}")
check_layer("a shared helper or interface knows more than its layer"
  FILES "common/*" "platform/*.h"
  FORBID "${toolkit}" "${rules}" "${backends}" "${wiring}")

if(violations GREATER 0)
  message(FATAL_ERROR "${violations} include(s) cross a layer")
endif()
if(empty_layers)
  message(FATAL_ERROR "the check found no file to check in a layer: it checks nothing")
endif()
message(STATUS "no include crosses a layer")
