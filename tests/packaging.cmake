# The Debian package's changelog check (cmake/debian-files.cmake): a package
# whose version has no changelog entry of its own must not be built. Included
# from tests/CMakeLists.txt.

set(z9_debian_files_test
  ${CMAKE_COMMAND} -DSCRIPT=${PROJECT_SOURCE_DIR}/cmake/debian-files.cmake
  -DOVERRIDES=${PROJECT_SOURCE_DIR}/packaging/lintian-overrides)

# The project's own changelog has an entry for the version it packages.
add_test(NAME packaging.changelog.project COMMAND ${z9_debian_files_test}
  -DWORK=${CMAKE_CURRENT_BINARY_DIR}/packaging/project -DNAME=${Z9_PACKAGE_NAME}
  -DVERSION=${PROJECT_VERSION} -DREVISION=${Z9_DEBIAN_REVISION}
  -DCHANGELOG=${PROJECT_SOURCE_DIR}/packaging/changelog
  -P ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian_files_test.cmake)

# Package pkg 1.0.0-1 against the latest entry's heading: the case's name,
# the heading, and the error expected ("" when it is accepted).
set(cases
  accepted        "pkg (1.0.0-1) unstable"  ""
  older-version   "pkg (0.9.0-1) unstable"  "the latest entry is pkg 0.9.0-1, the package pkg 1.0.0-1"
  no-revision     "pkg (1.0.0) unstable"    "the latest entry is pkg 1.0.0, the package pkg 1.0.0-1"
  other-package   "other (1.0.0-1) unstable" "the latest entry is other 1.0.0-1, the package pkg 1.0.0-1"
  not-a-heading   "  * Initial release."    "the first line is not the heading of an entry")
while(cases)
  list(POP_FRONT cases case heading expect)
  set(expect_option)
  if(NOT expect STREQUAL "")
    set(expect_option "-DEXPECT=${expect}")
  endif()
  add_test(NAME packaging.changelog.${case} COMMAND ${z9_debian_files_test}
    -DWORK=${CMAKE_CURRENT_BINARY_DIR}/packaging/${case} -DNAME=pkg -DVERSION=1.0.0 -DREVISION=1
    "-DHEADING=${heading}" ${expect_option}
    -P ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian_files_test.cmake)
endwhile()
