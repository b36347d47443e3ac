# Each folder of a layer library adds its sources with travena_sources(); a
# folder that grows a new file needs no edit of any CMakeLists.
function(travena_glob out dir)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# travena_test(NAME SOURCES... LIBS ... [LABELS ...]) builds one GoogleTest
# executable and registers it with CTest.
function(travena_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    TRAVENA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TRAVENA_TEST_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures"
    TRAVENA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  # A GLib warning or critical is a fault: it aborts the test. Leaks that
  # belong to the libraries below us are suppressed from a file of the suite,
  # never from the program itself; child processes inherit both.
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
    "G_DEBUG=fatal-warnings"
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
