# The Debian package, built by `scripts/package` (cpack -G DEB) from the `package` preset.
# It holds what the install rules lay down, under /usr.
if(NOT TARGET pallisto-cli AND NOT TARGET pallisto)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pallisto)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Pallisto developers")
set(CPACK_PACKAGE_CONTACT "${PALLISTO_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tidy a folder into category folders and put it all back")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "\
Pallisto tidies one folder, such as Downloads, by moving each of its top-level
items into a category folder. Every stage leaves a plain-text file: an
inventory of every file with its SHA-256 digest, a plan to review before
anything moves, a log of the moves (each one atomic rename that never
overwrites and never copies), and a report proving that nothing was lost.
Every run can be undone.
.
This package holds the command-line tool pallisto-cli and, when built, the
desktop application pallisto.")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PALLISTO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(NOT PALLISTO_HOMEPAGE_URL STREQUAL "")
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PALLISTO_HOMEPAGE_URL}")
endif()
# dpkg-shlibdeps sees only linked libraries. The desktop program's icon directories belong to
# hicolor; it also loads Qt's SVG plugins at run time (our icon, SVG icon themes), and runs
# best with the Wayland plugin and Qt's own translations.
if(TARGET pallisto)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "hicolor-icon-theme, libqt6svg6")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, qt6-translations-l10n")
endif()

include(CPack)
