# The Debian package: `cpack -G DEB` in a build directory (scripts/package
# builds and checks it). It holds whatever the install rules put in place, so
# every program under /usr/bin and its manual page under
# /usr/share/man/man1 joins it without being named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME z9-mileage-history-20260724)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Seed 2e15663f maintainers <maintainers@users.noreply.c-seed-2e15663f.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "import the 2026-01-01..2026-06-30 daily fleet mileage into MySQL")
set(CPACK_PACKAGE_DESCRIPTION
    "Reads one CSV file of daily vehicle mileage, maps plates to VINs and writes the mileage into the fleet's MySQL database as a manual override, after a dry run that changes nothing.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Depends lists the packages of the shared libraries the programs link, as
# dpkg-shlibdeps finds them, and the zone database the run reads for
# Asia/Shanghai.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS tzdata)
# Debian ships manual pages gzipped.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/gzip-man-pages.cmake)
include(CPack)
