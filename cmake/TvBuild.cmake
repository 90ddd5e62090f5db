# tv_add_gtest(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>] [TIMEOUT <seconds>])
# Builds one GoogleTest executable and registers its cases with CTest.
function(tv_add_gtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # The folders reach the tests both ways: as compile definitions and, for
  # the source folder, in the environment. The property list must hold single
  # values only, or its name/value pairing breaks.
  target_compile_definitions(${name} PRIVATE
    TV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TV_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(props TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "TV_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(ARG_LABELS)
    list(JOIN ARG_LABELS "," labels)
    list(APPEND props LABELS "${labels}")
  endif()
  # The end-to-end programs, built together by the target tv_e2e_tests.
  if("e2e" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY TV_E2E_TESTS ${name})
  endif()
  # Test names carry the executable's name, so `ctest -R <executable>` selects
  # one test program.
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()

# tv_add_benchmark(<name> SOURCES <files...> [LIBS <targets...>])
# Benchmarks are built with the tree but never run by ctest.
function(tv_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
endfunction()

# tv_add_library(<name> SOURCES <files...> [PUBLIC <targets...>] [PRIVATE <targets...>])
# A static library rooted at the repository; while it has no sources yet it
# is an interface library, so that dependants can already name it.
function(tv_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC})
  endif()
endfunction()
