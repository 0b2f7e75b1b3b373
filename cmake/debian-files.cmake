# Run by CPack on its staging tree before it builds the package: adds what
# only the Debian package carries, the Debian changelog and the lintian
# overrides. The changelog's latest entry must be the package's own name and
# version, so that a new version cannot be packaged without its entry.
#
# Reads CPACK_PACKAGE_NAME, CPACK_DEBIAN_PACKAGE_VERSION,
# CPACK_DEBIAN_PACKAGE_RELEASE, CPACK_Z9_CHANGELOG and
# CPACK_Z9_LINTIAN_OVERRIDES; writes under
# CPACK_TEMPORARY_DIRECTORY/CPACK_PACKAGING_INSTALL_PREFIX.

set(version "${CPACK_DEBIAN_PACKAGE_VERSION}")
if(NOT "${CPACK_DEBIAN_PACKAGE_RELEASE}" STREQUAL "")
  string(APPEND version "-${CPACK_DEBIAN_PACKAGE_RELEASE}")
endif()

file(STRINGS "${CPACK_Z9_CHANGELOG}" latest LIMIT_COUNT 1)
if(NOT latest MATCHES "^([^ ]+) \\(([^)]+)\\) ")
  message(FATAL_ERROR "${CPACK_Z9_CHANGELOG}: the first line is not the heading of an entry: ${latest}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL CPACK_PACKAGE_NAME OR NOT CMAKE_MATCH_2 STREQUAL version)
  message(FATAL_ERROR "${CPACK_Z9_CHANGELOG}: the latest entry is ${CMAKE_MATCH_1} ${CMAKE_MATCH_2}, "
    "the package ${CPACK_PACKAGE_NAME} ${version}: add an entry for it")
endif()

set(usr "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${usr}/share/doc/${CPACK_PACKAGE_NAME}")
set(overrides "${usr}/share/lintian/overrides")
file(MAKE_DIRECTORY "${doc}" "${overrides}")
file(CHMOD "${doc}" "${usr}/share/lintian" "${overrides}"
  DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# A version with a Debian revision is a non-native package's, whose changelog
# has the name changelog.Debian.
if(version MATCHES "-")
  set(changelog "${doc}/changelog.Debian.gz")
else()
  set(changelog "${doc}/changelog.gz")
endif()
execute_process(COMMAND gzip -9nc "${CPACK_Z9_CHANGELOG}" OUTPUT_FILE "${changelog}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip ${CPACK_Z9_CHANGELOG} failed: ${status}")
endif()
file(COPY_FILE "${CPACK_Z9_LINTIAN_OVERRIDES}" "${overrides}/${CPACK_PACKAGE_NAME}")
file(CHMOD "${changelog}" "${overrides}/${CPACK_PACKAGE_NAME}"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
