# The Debian package: `cpack -G DEB` in a build directory (scripts/package
# builds and checks it). It holds whatever the install rules put in place, so
# every program under /usr/bin, its manual page under /usr/share/man/man1
# and the documents under /usr/share/doc/<package> join it without being
# named here; the pre-build scripts below then make it what Debian expects.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${Z9_PACKAGE_NAME})
# The project's version with the Debian revision; packaging/changelog must
# have an entry for the two together (cmake/debian-files.cmake checks).
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${Z9_DEBIAN_REVISION})
set(CPACK_PACKAGE_CONTACT "Seed 2e15663f maintainers <maintainers@users.noreply.c-seed-2e15663f.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "import the 2026-01-01..2026-06-30 daily fleet mileage into MySQL")
# Read here rather than named in CPACK_PACKAGE_DESCRIPTION_FILE, which CPack
# escapes as XML (an apostrophe would become &apos;).
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/description)
file(READ ${PROJECT_SOURCE_DIR}/packaging/description CPACK_DEBIAN_PACKAGE_DESCRIPTION)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Depends lists the packages of the shared libraries the programs link, as
# dpkg-shlibdeps finds them, and the zone database the run reads for
# Asia/Shanghai.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS tzdata)

# Stripped by cmake/strip-programs.cmake as Debian strips, not by CPack's
# plain strip, which keeps the .comment section. The Release build carries
# no debug information, so there is nothing to keep in a -dbgsym package.
set(CPACK_STRIP_FILES OFF)
set(CPACK_Z9_STRIP ${CMAKE_STRIP})
set(CPACK_Z9_CHANGELOG ${PROJECT_SOURCE_DIR}/packaging/changelog)
set(CPACK_Z9_LINTIAN_OVERRIDES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides)
set(CPACK_PRE_BUILD_SCRIPTS
  ${CMAKE_CURRENT_LIST_DIR}/strip-programs.cmake
  ${CMAKE_CURRENT_LIST_DIR}/debian-files.cmake
  ${CMAKE_CURRENT_LIST_DIR}/compress-docs.cmake)
include(CPack)
