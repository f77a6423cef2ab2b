# Helpers every component uses, so that names and places in the stage folder
# are decided in one file.

# kova_program(<target> NAME <file name, e.g. Kestrovane.exe> [DIR <sub folder of the stage>] SOURCES ...)
function(kova_program target)
  cmake_parse_arguments(A "" "NAME;DIR" "SOURCES" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  set(out ${KOVA_STAGE})
  if(A_DIR)
    set(out ${KOVA_STAGE}/${A_DIR})
  endif()
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${out})
  if(A_NAME)
    kova_set_file_name(${target} ${A_NAME})
  endif()
endfunction()

# kova_module(<target> NAME <file name, e.g. WebLink.dll> [DIR <sub folder>] SOURCES ...)
# A shared library loaded at run time by its file name.
function(kova_module target)
  cmake_parse_arguments(A "" "NAME;DIR" "SOURCES" ${ARGN})
  add_library(${target} MODULE ${A_SOURCES})
  set(out ${KOVA_STAGE})
  if(A_DIR)
    set(out ${KOVA_STAGE}/${A_DIR})
  endif()
  set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${out})
  kova_set_file_name(${target} ${A_NAME})
endfunction()

# kova_tool(<target> NAME <file name> SOURCES ...): a host tool under build/tools.
function(kova_tool target)
  cmake_parse_arguments(A "" "NAME" "SOURCES" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KOVA_TOOLS})
  if(A_NAME)
    kova_set_file_name(${target} ${A_NAME})
  endif()
endfunction()

function(kova_set_file_name target name)
  get_filename_component(base ${name} NAME_WLE)
  get_filename_component(ext ${name} LAST_EXT)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${base} SUFFIX "${ext}")
endfunction()

# kova_stage_files(<dest sub folder> files...): copy data files into the stage at build time.
function(kova_stage_files dest)
  foreach(f IN LISTS ARGN)
    get_filename_component(n ${f} NAME)
    configure_file(${f} ${KOVA_STAGE}/${dest}/${n} COPYONLY)
  endforeach()
endfunction()

# kova_test(<target> SOURCES ... LIBS ...): a GoogleTest program; every case is a CTest test
# run with a fresh machine root (see tests/support).
function(kova_test target)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE kova_test_support ${A_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  # The folders and sanitizer options come from the support library (compiled
  # in and exported by its main). KOVA_STAGE is also set here, for code that
  # looks for the program folder before main runs (static initialisers); a
  # single variable, since a list does not survive the property's passage.
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${A_TIMEOUT} ENVIRONMENT "KOVA_STAGE=${KOVA_STAGE}")
endfunction()
