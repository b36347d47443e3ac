# Each folder of a layer library adds its sources with travena_sources(); a
# folder that grows a new file needs no edit of any CMakeLists.
function(travena_glob out dir)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# travena_test(NAME SOURCES... LIBS ... [LABELS ...] [TIMEOUT s] [SHARDS n]
# [LAUNCHER program]) builds one GoogleTest executable and registers it with
# CTest; with SHARDS it is registered n times as NAME_0 ... NAME_<n-1>, each
# running its share of the tests (GoogleTest's own sharding), so a large
# folder neither runs into its time limit nor keeps the other cores waiting
# at the end. LAUNCHER runs before the executable (given as its argument).
# SEPARATE names test suites that run in a process of their own, registered
# as NAME_<suite> and left out of the others.
function(travena_test name)
  cmake_parse_arguments(T "" "TIMEOUT;SHARDS;LAUNCHER" "SOURCES;LIBS;LABELS;SEPARATE" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    TRAVENA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TRAVENA_TEST_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures"
    TRAVENA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(registered)
  if(T_SHARDS AND T_SHARDS GREATER 1)
    math(EXPR last "${T_SHARDS} - 1")
    foreach(i RANGE ${last})
      add_test(NAME ${name}_${i} COMMAND ${T_LAUNCHER} $<TARGET_FILE:${name}>)
      set_property(TEST ${name}_${i} APPEND PROPERTY ENVIRONMENT
        "GTEST_TOTAL_SHARDS=${T_SHARDS}" "GTEST_SHARD_INDEX=${i}")
      list(APPEND registered ${name}_${i})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${T_LAUNCHER} $<TARGET_FILE:${name}>)
    set(registered ${name})
  endif()
  if(T_SEPARATE)
    set(excluded)
    foreach(suite ${T_SEPARATE})
      list(APPEND excluded "${suite}.*")
    endforeach()
    list(JOIN excluded ":" excluded)
    foreach(test ${registered})
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=-${excluded}")
    endforeach()
    foreach(suite ${T_SEPARATE})
      add_test(NAME ${name}_${suite} COMMAND ${T_LAUNCHER} $<TARGET_FILE:${name}> --gtest_filter=${suite}.*)
      list(APPEND registered ${name}_${suite})
    endforeach()
  endif()
  foreach(test ${registered})
    set_tests_properties(${test} PROPERTIES TIMEOUT ${T_TIMEOUT})
    # A GLib warning or critical is a fault: it aborts the test. Leaks that
    # belong to the libraries below us are suppressed from a file of the
    # suite, never from the program itself; child processes inherit both.
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
      "G_DEBUG=fatal-warnings"
      "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0")
    if(T_LABELS)
      set_tests_properties(${test} PROPERTIES LABELS "${T_LABELS}")
    endif()
  endforeach()
  set(travena_registered_tests ${registered} PARENT_SCOPE)
endfunction()
