# Helpers shared by every folder: warnings, libraries, tests and benchmarks.

function(kivo_warnings target)
  # -Wshadow=local is GCC's spelling; clang (the fuzz preset) knows only the plain -Wshadow family.
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
    $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local> -Wno-missing-field-initializers)
  if(KIVO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# kivo_add_library(name SOURCES ... [DEPS ...])
function(kivo_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  kivo_warnings(${name})
endfunction()

# kivo_add_program(name SOURCES ... [DEPS ...]); lands in build/bin and installs to bin/.
# Every program knows the project's version (KIVO_VERSION_TEXT) for --version.
function(kivo_add_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} kivo_program_info)
  target_compile_definitions(${name} PRIVATE KIVO_VERSION_TEXT="${PROJECT_VERSION}")
  kivo_warnings(${name})
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# kivo_add_data(FILES name... | DIRECTORY name... [SUBFOLDER sub]): read-only data from data/
# (data/<sub>/<name>), copied beside the programs in build/bin (where they find it when run from
# the build tree) and installed to share/kivo/ (where installed programs find it; see
# platform/files/file_locations.h).
function(kivo_add_data)
  cmake_parse_arguments(ARG "" "SUBFOLDER" "FILES;DIRECTORY" ${ARGN})
  set(_from ${CMAKE_SOURCE_DIR}/data)
  set(_to ${CMAKE_BINARY_DIR}/bin)
  set(_share ${CMAKE_INSTALL_DATADIR}/kivo)
  if(ARG_SUBFOLDER)
    string(APPEND _from /${ARG_SUBFOLDER})
    string(APPEND _to /${ARG_SUBFOLDER})
    string(APPEND _share /${ARG_SUBFOLDER})
  endif()
  foreach(_file ${ARG_FILES})
    configure_file(${_from}/${_file} ${_to}/${_file} COPYONLY)
    install(FILES ${_from}/${_file} DESTINATION ${_share})
  endforeach()
  foreach(_dir ${ARG_DIRECTORY})
    file(GLOB_RECURSE _files RELATIVE ${_from}/${_dir} CONFIGURE_DEPENDS ${_from}/${_dir}/*)
    foreach(_file ${_files})
      configure_file(${_from}/${_dir}/${_file} ${_to}/${_dir}/${_file} COPYONLY)
    endforeach()
    install(DIRECTORY ${_from}/${_dir} DESTINATION ${_share})
  endforeach()
endfunction()

# What every test source is compiled with: the source tree as include root, where the programs
# and the sources are, warnings, and no optimisation with line tables only. The code under test
# comes from the libraries, built as for the programs; the tests' own code is compiled for speed
# of building (about half the time of -O2 -g), which is most of a full build.
function(kivo_test_compile_settings target)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE
    KIVO_BIN_DIR="${CMAKE_BINARY_DIR}/bin" KIVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # -fPIC as Qt asks of what links it (its usage requirements add it), so that every test source,
  # with Qt or without, is compiled alike and can use the one precompiled header.
  target_compile_options(${target} PRIVATE -O0 -g1 -fPIC)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  kivo_warnings(${target})
endfunction()

# kivo_add_test(name SOURCES ... [DEPS ...] [SERIAL]); a GoogleTest executable registered with
# CTest. Tests find the programs in KIVO_BIN_DIR and the source tree in KIVO_SOURCE_DIR. SERIAL
# runs its cases alone: tests that measure real-time output (what a sound device played) would
# otherwise see the gaps of a machine starved by the tests running beside them.
function(kivo_add_test name)
  cmake_parse_arguments(ARG "SERIAL" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  kivo_test_compile_settings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  # Test programs live apart from the programs a user runs (build/bin).
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
  if(TARGET kivo_test_pch)
    target_precompile_headers(${name} REUSE_FROM kivo_test_pch)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # An empty LABELS value would swallow the next property name, so it is added only when given.
  set(_kivo_props TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(ARG_LABELS)
    list(APPEND _kivo_props LABELS "${ARG_LABELS}")
  endif()
  if(ARG_SERIAL)
    list(APPEND _kivo_props RUN_SERIAL TRUE)
  endif()
  # Parameterised cases carry their own names (a `name` member and a name generator), so CTest
  # names them by that name alone; without NO_PRETTY_VALUES it appends a dump of the parameter.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES ${_kivo_props})
endfunction()

# kivo_add_fuzz(name SOURCES ... [DEPS ...]); a libFuzzer target (preset "fuzz", clang) in
# build-fuzz/bin, run by scripts/fuzz.sh from its seeds in fuzz/corpus/<name>/.
function(kivo_add_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  kivo_warnings(${name})
endfunction()

# kivo_add_bench(name SOURCES ... [DEPS ...]); a Google Benchmark executable in build/bin.
function(kivo_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  kivo_warnings(${name})
endfunction()

include(GNUInstallDirs)
find_package(Threads REQUIRED)
include(GoogleTest OPTIONAL)

# Adds every subfolder of the current folder that has a CMakeLists.txt, so areas grow independently.
macro(kivo_add_subfolders)
  file(GLOB _kivo_dirs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(_kivo_dir ${_kivo_dirs})
    if(IS_DIRECTORY ${_kivo_dir} AND EXISTS ${_kivo_dir}/CMakeLists.txt)
      add_subdirectory(${_kivo_dir})
    endif()
  endforeach()
endmacro()
