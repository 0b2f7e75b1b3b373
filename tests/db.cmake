# Tests against a real, throwaway MariaDB server. Included from
# tests/CMakeLists.txt.
#
# The fixture "testdb" starts one server for the whole CTest run and stops it
# after the last test that needs it; tests find it through the env file that
# $TESTDB_ENV names (see tests/db/testdb_env.h).

if(NOT TARGET GTest::gtest)
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# Global, so that the functions below work from any directory.
set(Z9_TESTDB_SCRIPT ${PROJECT_SOURCE_DIR}/scripts/testdb)
set(Z9_TESTDB_DIR ${CMAKE_BINARY_DIR}/testdb)
set(Z9_TESTDB_ENV ${Z9_TESTDB_DIR}/env CACHE INTERNAL "env file of the test database server")

# Test properties that make a test wait for the server and find it. The
# tests share one database, so they take turns even under ctest -j.
set(Z9_TESTDB_TEST_PROPERTIES
  FIXTURES_REQUIRED testdb
  RESOURCE_LOCK testdb
  ENVIRONMENT TESTDB_ENV=${Z9_TESTDB_ENV}
  CACHE INTERNAL "test properties of tests that need the test database server")

add_test(NAME testdb.start COMMAND ${Z9_TESTDB_SCRIPT} start ${Z9_TESTDB_DIR})
set_tests_properties(testdb.start PROPERTIES FIXTURES_SETUP testdb TIMEOUT 300)
add_test(NAME testdb.stop COMMAND ${Z9_TESTDB_SCRIPT} stop ${Z9_TESTDB_DIR})
set_tests_properties(testdb.stop PROPERTIES FIXTURES_CLEANUP testdb TIMEOUT 120)

# The fixture "plaindb": a second server that offers no TLS, for the client's
# TLS tests alone (test suite ClientTls), which find it through
# $TESTDB_PLAIN_ENV.
set(Z9_PLAINDB_DIR ${CMAKE_BINARY_DIR}/plaindb)
add_test(NAME plaindb.start COMMAND ${Z9_TESTDB_SCRIPT} start ${Z9_PLAINDB_DIR} --without-tls)
set_tests_properties(plaindb.start PROPERTIES FIXTURES_SETUP plaindb TIMEOUT 300)
add_test(NAME plaindb.stop COMMAND ${Z9_TESTDB_SCRIPT} stop ${Z9_PLAINDB_DIR})
set_tests_properties(plaindb.stop PROPERTIES FIXTURES_CLEANUP plaindb TIMEOUT 120)

# The fixture "binlogdb": a third server with row-based binary logging on,
# for the apply's checks of the binary log's limits (test suite BinaryLog),
# which find it through $TESTDB_BINLOG_ENV.
set(Z9_BINLOGDB_DIR ${CMAKE_BINARY_DIR}/binlogdb)
add_test(NAME binlogdb.start COMMAND ${Z9_TESTDB_SCRIPT} start ${Z9_BINLOGDB_DIR} --with-binlog)
set_tests_properties(binlogdb.start PROPERTIES FIXTURES_SETUP binlogdb TIMEOUT 300)
add_test(NAME binlogdb.stop COMMAND ${Z9_TESTDB_SCRIPT} stop ${Z9_BINLOGDB_DIR})
set_tests_properties(binlogdb.stop PROPERTIES FIXTURES_CLEANUP binlogdb TIMEOUT 120)

# z9_requires_testdb(<target> [gtest_discover_tests options...])
# Discovers the GoogleTest cases of <target> so that each needs the running
# server. Options are passed on to gtest_discover_tests; properties given
# with PROPERTIES are applied after the fixture's own.
function(z9_requires_testdb target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "PROPERTIES")
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 60
    ${ARG_UNPARSED_ARGUMENTS}
    PROPERTIES ${Z9_TESTDB_TEST_PROPERTIES} ${ARG_PROPERTIES})
endfunction()

# z9_test_requires_testdb(<test>...)
# The same for tests made with add_test, such as scripts that run the tool;
# properties the tests already have are kept.
function(z9_test_requires_testdb)
  set_property(TEST ${ARGN} APPEND PROPERTY FIXTURES_REQUIRED testdb)
  set_property(TEST ${ARGN} APPEND PROPERTY RESOURCE_LOCK testdb)
  set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT TESTDB_ENV=${Z9_TESTDB_ENV})
endfunction()

add_executable(z9_db_tests
  ${CMAKE_CURRENT_LIST_DIR}/db/apply_db_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db/backup_db_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db/client_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db/inspection_db_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db/mapping_db_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db/security_db_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db/staging_db_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db/statement_rows_db_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db/testdb_smoke_test.cpp)
target_include_directories(z9_db_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/db ${CMAKE_CURRENT_LIST_DIR}/support)
target_link_libraries(z9_db_tests PRIVATE z9importer GTest::gtest GTest::gtest_main)
# The smoke test talks to the server through the client library directly.
target_link_libraries(z9_db_tests PRIVATE PkgConfig::MARIADB)
z9_requires_testdb(z9_db_tests TEST_FILTER "-ClientTls.*")
# The TLS tests need both servers. The properties of discovered tests take
# no lists, so they are set once the tests are known.
z9_requires_testdb(z9_db_tests TEST_FILTER "ClientTls.*" TEST_LIST z9_tls_tests)
set(Z9_PLAINDB_PROPERTIES ${CMAKE_CURRENT_BINARY_DIR}/plaindb_properties.cmake)
file(WRITE ${Z9_PLAINDB_PROPERTIES}
  "if(z9_tls_tests)\n"
  "  set_tests_properties(\${z9_tls_tests} PROPERTIES\n"
  "    FIXTURES_REQUIRED \"testdb;plaindb\"\n"
  "    RESOURCE_LOCK \"testdb;plaindb\"\n"
  "    ENVIRONMENT \"TESTDB_ENV=${Z9_TESTDB_ENV};TESTDB_PLAIN_ENV=${Z9_PLAINDB_DIR}/env\")\n"
  "endif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${Z9_PLAINDB_PROPERTIES})
