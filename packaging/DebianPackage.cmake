# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package of everything `cmake --install` puts in place, under /usr:
#   cmake -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build --target package
# gives build/travik_VERSION-1_ARCH.deb.

# Packages the programs load at run time, which dpkg-shlibdeps cannot see in
# the binaries: the Qt SQLite driver that opens every log database, and hidapi,
# opened on the first connect to the board. A part that needs another appends
# to the global property from its own CMakeLists (the PostgreSQL backend:
#   set_property(GLOBAL APPEND PROPERTY TRAVIK_RUNTIME_DEPENDS libqt6sql6-psql)
# ) or to this list.
set(TRAVIK_RUNTIME_DEPENDS libqt6sql6-sqlite libhidapi-hidraw0)
get_property(runtime_depends_of_parts GLOBAL PROPERTY TRAVIK_RUNTIME_DEPENDS)
list(APPEND TRAVIK_RUNTIME_DEPENDS ${runtime_depends_of_parts})
list(REMOVE_DUPLICATES TRAVIK_RUNTIME_DEPENDS)
list(JOIN TRAVIK_RUNTIME_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# Computed from the binaries and added to the ones above.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's designed typeface, Palatino, in its metric-compatible form.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-urw-base35")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME travik)
set(CPACK_PACKAGE_VENDOR "The Travik developers")
set(CPACK_PACKAGE_CONTACT "${TRAVIK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "data logger for the 8055 USB interface board")
set(CPACK_PACKAGE_DESCRIPTION "\
Travik records the five digital and two analog inputs of the 8055 USB
experiment interface board into log databases (SQLite files): digital
events at most once a second, analog values once per period of 1 to 30
seconds, each with its channel name, time stamp and series number. Every
record is committed to disk before it is listed on screen.

It comes with a simulated board to try it without hardware, a recorder
without a window for unattended logging (a systemd user service), the
travik-tool command to export logs as CSV or JSON lines, check and copy
them, and the udev rule that lets the logged-in user open the board.")
if(travik_view)
  string(APPEND CPACK_PACKAGE_DESCRIPTION "
The viewer, Travik Auswertung, shows a log as charts over time.")
endif()
string(APPEND CPACK_PACKAGE_DESCRIPTION "
The user interface is in German.")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TRAVIK_HOMEPAGE}")
# CPack installs under DESTDIR with this prefix, so what is configured at
# install time (the user unit's ExecStart) names /usr/bin/travik.
set(CPACK_TRAVIK_PACKAGE_PREFIX "${TRAVIK_PACKAGE_PREFIX}")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_SOURCE_DIR}/CPackPerGenerator.cmake")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  "${CMAKE_CURRENT_SOURCE_DIR}/debian/postinst;${CMAKE_CURRENT_SOURCE_DIR}/debian/postrm")
# Maintainer scripts 0755, the rest 0644, whatever the checkout's modes.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The changelog's newest entry must name the package's version.
file(STRINGS debian/changelog changelog_top LIMIT_COUNT 1)
set(deb_version "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
if(NOT changelog_top MATCHES "^travik \\(${deb_version}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog: the newest entry is not for ${deb_version} "
                      "(\"${changelog_top}\"); add one for this version.")
endif()

# A source archive of the tree without builds and version control.
set(CPACK_SOURCE_GENERATOR TXZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git" "/build[^/]*/" "/\\\\.cache/")

include(CPack)
