# One static library per folder of the program. kelvane_layer(NAME DEPENDS
# lower layers... SOURCES files...) makes kelvane_NAME, linked to the layers
# below it, and gives it an include root in the build tree that holds links to
# its own folder and to those layers' folders only: "#include "cli/run.h""
# from volume/ then fails with "No such file or directory".
#
# Where the host cannot make symbolic links (Windows without the right), the
# source tree is the include root instead, and the layer_includes test alone
# guards the layers.

set(KELVANE_LAYER_TARGETS "")

function(kelvane_layer_root name out)
  set(root ${PROJECT_BINARY_DIR}/layers/${name})
  set(${out} ${root} PARENT_SCOPE)
endfunction()

function(kelvane_layer name)
  cmake_parse_arguments(L "" "" "DEPENDS;SOURCES" ${ARGN})
  kelvane_layer_root(${name} root)
  file(MAKE_DIRECTORY ${root})
  set(linked TRUE)
  foreach(folder ${name} ${L_DEPENDS})
    if(NOT EXISTS ${root}/${folder})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} RESULT result SYMBOLIC)
      if(NOT result STREQUAL "0")
        set(linked FALSE)
      endif()
    endif()
  endforeach()
  if(NOT linked)
    set(root ${PROJECT_SOURCE_DIR})
  endif()
  add_library(kelvane_${name} STATIC ${L_SOURCES})
  target_include_directories(kelvane_${name} PRIVATE ${root} ${PROJECT_SOURCE_DIR}/platform/${KELVANE_HOST})
  foreach(dep ${L_DEPENDS})
    target_link_libraries(kelvane_${name} PUBLIC kelvane_${dep})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY KELVANE_LAYER_ROOTS_${name} ${root})
  set(KELVANE_LAYER_TARGETS ${KELVANE_LAYER_TARGETS} kelvane_${name} PARENT_SCOPE)
endfunction()

# A target outside the layers (the process entry) that sees what layer NAME sees.
function(kelvane_layer_includes target name)
  get_property(root GLOBAL PROPERTY KELVANE_LAYER_ROOTS_${name})
  target_include_directories(${target} PRIVATE ${root} ${PROJECT_SOURCE_DIR}/platform/${KELVANE_HOST})
endfunction()
