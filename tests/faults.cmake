# End-to-end fault tests: the tool run against a throwaway server of their
# own, which the tests lock, kill and restart. Included from
# tests/CMakeLists.txt after db.cmake, whose Z9_TESTDB_SCRIPT it uses.
#
# The fixture "faultdb" is a second server beside "testdb", so that killing
# it cannot disturb the other tests; the fault tests take turns on it.

if(NOT DEFINED Z9_TESTDB_SCRIPT)
  message(FATAL_ERROR "include db.cmake before faults.cmake")
endif()

set(Z9_FAULTDB_DIR ${CMAKE_BINARY_DIR}/faultdb)

add_test(NAME faultdb.start COMMAND ${Z9_TESTDB_SCRIPT} start ${Z9_FAULTDB_DIR})
set_tests_properties(faultdb.start PROPERTIES FIXTURES_SETUP faultdb TIMEOUT 300)
add_test(NAME faultdb.stop COMMAND ${Z9_TESTDB_SCRIPT} stop ${Z9_FAULTDB_DIR})
set_tests_properties(faultdb.stop PROPERTIES FIXTURES_CLEANUP faultdb TIMEOUT 120)

add_executable(z9_fault_tests
  ${CMAKE_CURRENT_LIST_DIR}/faults/backup_directory_fault_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/faults/commit_fault_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/faults/concurrent_select_fault_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/faults/deadline_fault_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/faults/file_fault_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/faults/server_kill_fault_test.cpp)
target_include_directories(z9_fault_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/faults ${CMAKE_CURRENT_LIST_DIR}/support ${CMAKE_CURRENT_LIST_DIR}/db)
target_link_libraries(z9_fault_tests PRIVATE z9importer GTest::gtest GTest::gtest_main)
target_compile_definitions(z9_fault_tests PRIVATE
  Z9_EXECUTABLE="$<TARGET_FILE:z9-mileage-history-20260724>"
  Z9_TESTDB_SCRIPT="${Z9_TESTDB_SCRIPT}")
add_dependencies(z9_fault_tests z9-mileage-history-20260724)
gtest_discover_tests(z9_fault_tests
  TEST_PREFIX "faults."
  DISCOVERY_TIMEOUT 60
  PROPERTIES
    FIXTURES_REQUIRED faultdb
    RESOURCE_LOCK faultdb
    ENVIRONMENT TESTDB_ENV=${Z9_FAULTDB_DIR}/env
    TIMEOUT 300)
