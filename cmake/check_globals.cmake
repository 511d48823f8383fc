# Checks that no folder above platform/ holds a mutable variable at namespace
# scope, other than the counters and seams of base/instrumentation and the
# names listed below:
#   cmake -DSOURCE_DIR=... -P cmake/check_globals.cmake
# Namespace scope is column 0 in the formatted sources (namespaces are not
# indented); a definition there that is neither const nor constexpr, nor an
# extern declaration, is reported.
cmake_minimum_required(VERSION 3.20)

# Globals that are still there and are being moved into objects; each entry
# is "folder/file.cpp:name". Remove an entry when its variable goes.
set(allowed
)

set(found "")
foreach(layer base volume extract inject cli)
  file(GLOB_RECURSE files ${SOURCE_DIR}/${layer}/*.h ${SOURCE_DIR}/${layer}/*.cpp)
  foreach(file ${files})
    file(RELATIVE_PATH shown ${SOURCE_DIR} ${file})
    if(shown MATCHES "^base/instrumentation\\.")
      continue()
    endif()
    file(STRINGS ${file} lines REGEX "^[A-Za-z_].*[;{]$")
    foreach(line ${lines})
      if(line MATCHES "^(const|constexpr|static const|static constexpr|inline const|inline constexpr|extern|using|typedef|namespace|template|struct|class|enum|union|friend|return)[ <]")
        continue()
      endif()
      # A function: its parenthesis comes before any "=".
      string(FIND "${line}" "(" paren)
      string(FIND "${line}" "=" equals)
      if(paren GREATER -1 AND (equals EQUAL -1 OR paren LESS equals))
        continue()
      endif()
      # A line that opens a block is a definition only with an initialiser.
      if(line MATCHES "{$" AND equals EQUAL -1)
        continue()
      endif()
      # The name: the last word before the initialiser and any array bounds.
      string(REGEX REPLACE "[ ]*(=.*|{.*|;)$" "" name "${line}")
      string(REGEX REPLACE "(\\[[^]]*\\])+$" "" name "${name}")
      string(REGEX REPLACE "^.*[^A-Za-z0-9_]" "" name "${name}")
      list(APPEND found "${shown}:${name}")
    endforeach()
  endforeach()
endforeach()

set(faults "")
foreach(entry ${found})
  if(NOT entry IN_LIST allowed)
    list(APPEND faults "${entry}")
  endif()
endforeach()
foreach(entry ${allowed})
  if(NOT entry IN_LIST found)
    message(STATUS "no longer there, to be taken off the list: ${entry}")
  endif()
endforeach()

if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "mutable variables at namespace scope:\n${text}")
endif()
message(STATUS "no mutable variable at namespace scope beyond the list")
