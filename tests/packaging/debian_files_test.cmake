# Runs cmake/debian-files.cmake as CPack runs it, on a staging tree of its
# own, and checks what it does with one changelog.
#
#   cmake -DSCRIPT=<debian-files.cmake> -DWORK=<empty dir> -DNAME=<package>
#         -DVERSION=<version> -DREVISION=<revision> -DOVERRIDES=<file>
#         (-DHEADING=<first line of a changelog> | -DCHANGELOG=<file>)
#         [-DEXPECT=<error text>] -P debian_files_test.cmake
#
# Without EXPECT the script must accept the changelog and add it, gzipped,
# and the overrides; with it, it must fail saying EXPECT and add nothing.

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/staging")
if(DEFINED HEADING)
  set(CHANGELOG "${WORK}/changelog")
  file(WRITE "${CHANGELOG}" "${HEADING}\n\n  * Entry.\n\n -- A Maintainer <maintainer@example.org>  Mon, 14 Dec 2026 20:53:37 +0000\n")
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND}
    "-DCPACK_TEMPORARY_DIRECTORY=${WORK}/staging" -DCPACK_PACKAGING_INSTALL_PREFIX=/usr
    "-DCPACK_PACKAGE_NAME=${NAME}" "-DCPACK_DEBIAN_PACKAGE_VERSION=${VERSION}"
    "-DCPACK_DEBIAN_PACKAGE_RELEASE=${REVISION}" "-DCPACK_Z9_CHANGELOG=${CHANGELOG}"
    "-DCPACK_Z9_LINTIAN_OVERRIDES=${OVERRIDES}" -P "${SCRIPT}"
  RESULT_VARIABLE status
  ERROR_VARIABLE errors)
string(REGEX REPLACE "[ \n]+" " " errors "${errors}")

set(doc "${WORK}/staging/usr/share/doc/${NAME}")
set(added "${doc}/changelog.Debian.gz")
if(NOT DEFINED EXPECT)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "refused ${CHANGELOG}: ${errors}")
  endif()
  execute_process(COMMAND gzip -dc "${added}" OUTPUT_VARIABLE unpacked RESULT_VARIABLE gunzip)
  file(READ "${CHANGELOG}" original)
  if(NOT gunzip EQUAL 0 OR NOT unpacked STREQUAL original)
    message(FATAL_ERROR "${added} is not ${CHANGELOG} gzipped")
  endif()
  if(NOT EXISTS "${WORK}/staging/usr/share/lintian/overrides/${NAME}")
    message(FATAL_ERROR "the lintian overrides were not added")
  endif()
else()
  if(status EQUAL 0)
    message(FATAL_ERROR "accepted ${CHANGELOG}, expected: ${EXPECT}")
  endif()
  string(FIND "${errors}" "${EXPECT}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "expected \"${EXPECT}\", got: ${errors}")
  endif()
  if(EXISTS "${added}")
    message(FATAL_ERROR "${added} was added although the changelog was refused")
  endif()
endif()
