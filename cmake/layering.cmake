# The layering rule, checked by the build itself (CTest layering): a source of a library may
# include the headers of its own folder and of the libraries below it, and none of a library
# above it. For every pair a small source is compiled with the library's own flags, as one of
# its files would be: a forbidden include must fail because the header is not found, and one
# header of each allowed folder must compile. The probes are never part of the normal build;
# cmake/check_layering.cmake builds them one by one when the test runs.
set(feltwise_layers feltwise_platform:platform feltwise_engine:Learning
                    feltwise_readers:Image2-Json feltwise_pipeline:Corvale
                    feltwise_desktop:desktop)
set(probe_dir ${CMAKE_CURRENT_BINARY_DIR}/layering)
set(probe_manifest ${probe_dir}/probes.txt)
file(MAKE_DIRECTORY ${probe_dir})
file(WRITE ${probe_manifest} "")

# The first header of a folder, as the probe includes it ("Learning/cards.hpp").
function(feltwise_probe_header folder out)
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
       ${PROJECT_SOURCE_DIR}/${folder}/*.hpp)
  list(SORT headers)
  list(GET headers 0 header)
  set(${out} ${header} PARENT_SCOPE)
endfunction()

# A probe: an object library of one source including the headers given, built like a file of
# library; "builds" or "fails" is what the check expects.
function(feltwise_layer_probe library expect name)
  set(source ${probe_dir}/${name}.cpp)
  set(text "")
  foreach(header ${ARGN})
    string(APPEND text "#include \"${header}\"\n")
  endforeach()
  file(WRITE ${source} "${text}")
  add_library(${name} OBJECT EXCLUDE_FROM_ALL ${source})
  target_link_libraries(${name} PRIVATE ${library})
  feltwise_target(${name})
  string(JOIN " " headers ${ARGN})
  file(APPEND ${probe_manifest} "${name} ${expect} ${library} ${headers}\n")
endfunction()

# tools/ (developer programs) sits beside the product: it may see the folders below and nothing
# else.
set(feltwise_tools_below platform Learning Image2-Json)

# Each library against every folder above it, and tools/ against every other component.
set(layer_pairs)
set(below)
list(LENGTH feltwise_layers count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET feltwise_layers ${i} entry)
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 library)
  list(GET entry 1 folder)
  list(APPEND below ${folder})
  set(allowed_headers)
  foreach(allowed ${below})
    feltwise_probe_header(${allowed} header)
    list(APPEND allowed_headers ${header})
  endforeach()
  feltwise_layer_probe(${library} builds layering_${library}_own ${allowed_headers})
  if(i LESS last)
    math(EXPR first_above "${i} + 1")
    foreach(j RANGE ${first_above} ${last})
      list(GET feltwise_layers ${j} above)
      string(REPLACE ":" ";" above ${above})
      list(GET above 1 above_folder)
      feltwise_probe_header(${above_folder} header)
      string(MAKE_C_IDENTIFIER ${above_folder} id)
      feltwise_layer_probe(${library} fails layering_${library}_sees_${id} ${header})
    endforeach()
  endif()
endforeach()
set(allowed_headers)
foreach(folder ${feltwise_tools_below} tools)
  feltwise_probe_header(${folder} header)
  list(APPEND allowed_headers ${header})
endforeach()
feltwise_layer_probe(feltwise_tools builds layering_feltwise_tools_own ${allowed_headers})
foreach(folder platform Learning Image2-Json Corvale desktop)
  if(NOT folder IN_LIST feltwise_tools_below)
    feltwise_probe_header(${folder} header)
    string(MAKE_C_IDENTIFIER ${folder} id)
    feltwise_layer_probe(feltwise_tools fails layering_feltwise_tools_sees_${id} ${header})
  endif()
endforeach()

# Learning/cli is the learning command line's own library, which no layer links: its headers are
# found through feltwise_learning_cli alone, not through the engine's folder that holds it.
feltwise_probe_header(Learning/cli cli_header)
feltwise_probe_header(Learning engine_header)
feltwise_layer_probe(feltwise_learning_cli builds layering_feltwise_learning_cli_own ${cli_header}
                     ${engine_header})
foreach(library feltwise_engine feltwise_readers feltwise_pipeline feltwise_desktop feltwise_tools)
  feltwise_layer_probe(${library} fails layering_${library}_sees_Learning_cli ${cli_header})
endforeach()

add_test(NAME layering
         COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DMANIFEST=${probe_manifest}
                 -P ${PROJECT_SOURCE_DIR}/cmake/check_layering.cmake)
# It runs the build tool in this build folder: never beside another test that might.
set_tests_properties(layering PROPERTIES RUN_SERIAL TRUE TIMEOUT 600)
