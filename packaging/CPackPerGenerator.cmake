# SPDX-License-Identifier: GPL-3.0-or-later
# Read by cpack once per generator: only the Debian package installs under
# /usr; the source archive keeps the tree's own layout.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX "${CPACK_TRAVIK_PACKAGE_PREFIX}")
endif()
