# Layers as build facts: one library per folder of src/, each linking only the
# layers below it, and tools/check_layers.py run twice over the same lists.
# Before any layer compiles it reads the #include lines; once all have
# compiled it reads what the compiler opened for each object, from the
# dependency files beside the objects or, under Ninja, which keeps none, from
# Ninja's dependency log. Every header is also compiled alone, in its own
# layer's folder of objects, so its includes count where it lives and not
# only in the layers that include it. Either run fails the build on an
# include that reaches up or sideways.
#
#   tolvane_layer(name [TARGET target] [DEPS layer...] [LIBS lib...])
#       A layer: a static library tolvane_<name> of src/<name>/*.cpp, or the
#       objects of an existing target (TARGET), linked to the layers it
#       builds on (DEPS) and to other libraries (LIBS).
#   tolvane_layer_checks()
#       After the last layer: the two checks.
#
# TOLVANE_LAYER_HEADERS (ON) compiles the headers alone; a tree that only
# repeats the same sources with other flags may leave it off.

get_filename_component(TOLVANE_LAYER_CHECK_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/../tools/check_layers.py ABSOLUTE)
option(TOLVANE_LAYER_HEADERS "Compile every header of a layer alone, for the layer check" ON)
set(TOLVANE_LAYER_ARGS)
set(TOLVANE_LAYER_OBJDIRS)
set(TOLVANE_LAYER_TARGETS)

function(tolvane_layer name)
  cmake_parse_arguments(LAYER "" "TARGET" "DEPS;LIBS" ${ARGN})
  set(deps)
  foreach(dep ${LAYER_DEPS})
    list(APPEND deps tolvane_${dep})
  endforeach()
  if(LAYER_TARGET)
    set(target ${LAYER_TARGET})
    target_link_libraries(${target} PRIVATE ${deps} ${LAYER_LIBS})
  else()
    set(target tolvane_${name})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${deps} ${LAYER_LIBS})
    target_compile_options(${target} PRIVATE -Wall -Wextra)
  endif()
  add_dependencies(${target} tolvane_layer_check)
  set(objdirs "${name}=${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.dir")
  set(targets ${target})

  # One translation unit per header, which includes it and nothing else,
  # compiled with the layer's include paths and without optimisation: only
  # what it reads matters. The unit of a header since removed goes, so that
  # the check no longer reads its object.
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.h)
  set(unit_dir ${CMAKE_CURRENT_BINARY_DIR}/layer_headers/src)
  set(units)
  foreach(header ${headers})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src ${header})
    list(APPEND units ${unit_dir}/${rel}.cpp)
  endforeach()
  file(GLOB_RECURSE old_units ${unit_dir}/${name}/*.h.cpp)
  foreach(unit ${old_units})
    if(NOT unit IN_LIST units OR NOT TOLVANE_LAYER_HEADERS)
      file(REMOVE ${unit})
    endif()
  endforeach()
  if(TOLVANE_LAYER_HEADERS AND units)
    foreach(header ${headers})
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src ${header})
      file(CONFIGURE OUTPUT ${unit_dir}/${rel}.cpp CONTENT "#include \"${rel}\"\n" @ONLY)
    endforeach()
    add_library(${target}_headers OBJECT ${units})
    target_include_directories(${target}_headers PRIVATE ${CMAKE_SOURCE_DIR}/src
                               $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
    target_link_libraries(${target}_headers PRIVATE ${deps} ${LAYER_LIBS})
    target_compile_options(${target}_headers PRIVATE -O0 -g0)
    add_dependencies(${target}_headers tolvane_layer_check)
    list(APPEND objdirs "${name}=${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}_headers.dir")
    list(APPEND targets ${target}_headers)
  endif()

  string(REPLACE ";" "," dep_list "${LAYER_DEPS}")
  set(TOLVANE_LAYER_ARGS ${TOLVANE_LAYER_ARGS} "${name}=${dep_list}" PARENT_SCOPE)
  set(TOLVANE_LAYER_OBJDIRS ${TOLVANE_LAYER_OBJDIRS} ${objdirs} PARENT_SCOPE)
  set(TOLVANE_LAYER_TARGETS ${TOLVANE_LAYER_TARGETS} ${targets} PARENT_SCOPE)
endfunction()

function(tolvane_layer_checks)
  add_custom_target(tolvane_layer_check
    COMMAND ${Python_EXECUTABLE} ${TOLVANE_LAYER_CHECK_SCRIPT} ${CMAKE_SOURCE_DIR}/src ${TOLVANE_LAYER_ARGS}
    COMMENT "Checking that includes point down the layers"
    VERBATIM)

  set(deps_source)
  if(CMAKE_GENERATOR MATCHES "Ninja")
    set(deps_source --ninja ${CMAKE_MAKE_PROGRAM} ${CMAKE_BINARY_DIR})
  endif()
  string(REPLACE ";" "," objdir_list "${TOLVANE_LAYER_OBJDIRS}")
  add_custom_target(tolvane_compiled_layer_check ALL
    COMMAND ${Python_EXECUTABLE} ${TOLVANE_LAYER_CHECK_SCRIPT} --compiled ${objdir_list} ${deps_source}
            ${CMAKE_SOURCE_DIR}/src ${TOLVANE_LAYER_ARGS}
    COMMENT "Checking that what each layer compiled points down the layers"
    VERBATIM)
  add_dependencies(tolvane_compiled_layer_check ${TOLVANE_LAYER_TARGETS})
endfunction()
