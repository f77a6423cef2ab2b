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
    kova_version_section(${target} FILE_NAME ${A_NAME} TYPE 1)
  else()
    kova_version_section(${target} FILE_NAME ${target} TYPE 1)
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
  kova_version_section(${target} FILE_NAME ${A_NAME} TYPE 2)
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
  cmake_parse_arguments(A "" "TIMEOUT;PROCESSORS" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE kova_test_support ${A_LIBS} GTest::gtest Threads::Threads)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # A test program's own code is not where the time of its cases goes (they
  # wait for programs, windows and sockets), so it is compiled without
  # optimisation, which takes the compiler a third less time on it. The
  # suite's sources a program compiles in keep the build's level, so that
  # they are tested as they ship.
  if(KOVA_TEST_CODE_O0)
    target_compile_options(${target} PRIVATE -O0)
    string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
    # The last level given is the one the compiler takes.
    string(REGEX MATCHALL "(^| )-O[^ ]*" levels " ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}}")
    set(level "")
    if(levels)
      list(GET levels -1 level)
      string(STRIP "${level}" level)
    endif()
    foreach(s IN LISTS A_SOURCES)
      get_filename_component(s ${s} ABSOLUTE)
      if(NOT s MATCHES "^${CMAKE_SOURCE_DIR}/tests/" AND level)
        set_source_files_properties(${s} PROPERTIES COMPILE_OPTIONS ${level})
      endif()
    endforeach()
  endif()
  # A test program's own code is checked by AddressSanitizer alone: the
  # undefined-behaviour checks on test bodies, whose assertion macros expand
  # to many small temporaries, nearly double the compiler's time there, and
  # the suite's code the tests call keeps every check.
  if(kova_undefined_checks)
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
  endif()
  # Each case's processor and wall time, logged when the build was configured
  # with KOVA_CASE_COST=ON and ctest runs with KOVA_CASE_COST_LOG=<file>
  # (tests/support/case_cost.cpp).
  if(KOVA_CASE_COST)
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/tests/kova-case-cost)
    add_dependencies(${target} kova_case_cost)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  # A case that starts programs of its own (a display, the whole suite)
  # counts as the processors it keeps busy, so that `ctest -j` does not run
  # more of them at once than the machine can answer in time.
  if(NOT A_PROCESSORS)
    set(A_PROCESSORS 1)
  endif()
  # The folders and sanitizer options come from the support library (compiled
  # in and exported by its main). KOVA_STAGE is also set here, for code that
  # looks for the program folder before main runs (static initialisers); a
  # single variable, since a list does not survive the property's passage.
  # Each case is labelled with its program (ctest -L host_sync_tests).
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${A_TIMEOUT} PROCESSORS ${A_PROCESSORS} ENVIRONMENT "KOVA_STAGE=${KOVA_STAGE}" LABELS ${target})
  # The long cases' costs (tests/support/case_costs.cmake), so that a machine
  # without timings of its own starts them first and a run does not end on a
  # tail of them: read once the folder's cases are all known, at its end.
  cmake_language(DEFER GET_CALL kova_case_costs queued)
  if(NOT queued)
    cmake_language(DEFER ID kova_case_costs CALL set_property DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
      ${CMAKE_SOURCE_DIR}/tests/support/case_costs.cmake)
  endif()
endfunction()

# The file version of every ELF deliverable, as Windows keeps it in a PE
# resource: a VS_VERSIONINFO built at compile time into the section
# ".kova_version" (GetFileVersionInfoW reads it). The number comes from
# conf/version.ini ("MajorVersion.MinorVersion.Build.PrivateNumber") unless
# VERSION gives another; TYPE is VFT_APP (1) or VFT_DLL (2).
# kova_version_section(<target> FILE_NAME <file name> [VERSION a.b.c.d] [TYPE 1|2])
set(KOVA_VERSION_INI ${CMAKE_SOURCE_DIR}/src/common/conf/version.ini)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KOVA_VERSION_INI})
set(KOVA_FILE_VERSION "")
foreach(key IN ITEMS MajorVersion MinorVersion Build PrivateNumber)
  file(STRINGS ${KOVA_VERSION_INI} line REGEX "^[ \t]*${key}[ \t]*=")
  string(REGEX REPLACE "^[^=]*=[ \t]*([0-9]*).*$" "\\1" value "${line}")
  if(value STREQUAL "")
    set(value 0)
  endif()
  list(APPEND KOVA_FILE_VERSION ${value})
endforeach()
string(JOIN "." KOVA_FILE_VERSION ${KOVA_FILE_VERSION})

function(kova_version_section target)
  cmake_parse_arguments(A "" "FILE_NAME;VERSION;TYPE" "" ${ARGN})
  if(NOT A_VERSION)
    set(A_VERSION ${KOVA_FILE_VERSION})
  endif()
  if(NOT A_TYPE)
    set(A_TYPE 1)
  endif()
  string(REPLACE "." ";" parts "${A_VERSION}.0.0.0")
  list(SUBLIST parts 0 4 parts)
  string(JOIN ", " numbers ${parts})
  string(JOIN "." text ${parts})
  set(src ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_section.cpp)
  file(GENERATE OUTPUT ${src} CONTENT
"// Generated: the file version of ${A_FILE_NAME}.
#include \"${CMAKE_SOURCE_DIR}/src/host/version/include/host/version_resource.h\"
namespace {
constexpr host::VersionNumbers kNumbers = {{${numbers}}, {${numbers}}, ${A_TYPE}};
constexpr const char16_t* kStrings[][2] = {
    {u\"FileDescription\", u\"${A_FILE_NAME}\"},
    {u\"FileVersion\", u\"${text}\"},
    {u\"InternalName\", u\"${A_FILE_NAME}\"},
    {u\"OriginalFilename\", u\"${A_FILE_NAME}\"},
    {u\"ProductName\", u\"\\u67ef\\u65af\\u7fce\"},
    {u\"ProductVersion\", u\"${text}\"},
};
__attribute__((used, section(\".kova_version\"))) constexpr host::VersionResource<1536> kResource =
    host::make_version_resource<1536>(kNumbers, kStrings, 6);
static_assert(kResource.fits(), \"version resource too large\");
}  // namespace
")
  target_sources(${target} PRIVATE ${src})
endfunction()
