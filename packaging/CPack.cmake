# SPDX-License-Identifier: MIT
# Packages: Debian packages on Linux (one per install component), a zip on
# Windows.
#   cmake --workflow --preset deb                     build-deb/*.deb
#   cmake --workflow --preset mingw-x86_64, then
#   cpack --preset mingw-x86_64                       build-x86_64/*.zip
set(CPACK_PACKAGE_NAME zoriolib)
set(CPACK_PACKAGE_VENDOR "The zoriolib developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)

if(ZOR_HOST STREQUAL "windows")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME zoriolib-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  include(CPack)
  return()
endif()

set(CPACK_GENERATOR DEB)
# The paths built in (the Python folder, zorctl's rule path) are the
# configured prefix's: the deb preset's is /usr.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_PACKAGE_CONTACT "${ZOR_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# zorprobe needs our own library, which no installed package provides yet:
# dpkg-shlibdeps finds it in the build, and the dependency on its package is
# declared below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/zoriolib)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_COMPONENTS_ALL runtime dev tools python)
if(TARGET zorsim)
  list(APPEND CPACK_COMPONENTS_ALL zorsim)
endif()

# Dependencies between our own packages, each on this very version.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
set(CPACK_COMPONENT_PYTHON_DEPENDS runtime)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${ZOR_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${ZOR_DEB_RUNTIME_CONTROL})
# CPack also writes postinst and postrm scripts that call ldconfig into a
# package with a library in /usr/lib; the trigger does that already, the
# Debian way, so they are taken out again once the package is made.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb/drop-ldconfig-scripts.cmake)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
"library for ZOR USB digital I/O boards
zoriolib finds ZOR boards (HID devices, vendor 0xFF00, product 0xFF00)
among the host's hidraw nodes, opens them, and drives and reads their pins:
data bits, pull-up bits, current-sink intensity, and pin reads through a
request and answer exchange. Its interface is eight plain C functions.
.
This package holds the shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${ZOR_DEB_DEV})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION
"library for ZOR USB digital I/O boards - development files
zoriolib finds ZOR boards (HID devices, vendor 0xFF00, product 0xFF00)
among the host's hidraw nodes, opens them, and drives and reads their pins.
.
This package holds what a program is built with: the header, the CMake
package (find_package(zoriolib)), the pkg-config file and the zoriolib(3)
manual page.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${ZOR_DEB_TOOLS})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS ${ZOR_DEB_ZORSIM})
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA ${ZOR_DEB_TOOLS_POSTINST})
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
"command-line tools for ZOR USB digital I/O boards
zorctl lists the boards and sets, reads and watches their pins from the
shell; its doctor command explains why a board cannot be used. zorprobe
runs a fixed exercise against the first board found.
.
The package's udev rule lets the user logged in at the seat, and the
members of the plugdev group, open the boards.")

set(CPACK_DEBIAN_ZORSIM_PACKAGE_NAME ${ZOR_DEB_ZORSIM})
set(CPACK_DEBIAN_ZORSIM_PACKAGE_SECTION devel)
# The preload library that fakes /sys and /dev is loaded at run time.
set(CPACK_DEBIAN_ZORSIM_PACKAGE_DEPENDS umockdev)
set(CPACK_DEBIAN_ZORSIM_DESCRIPTION
"simulated ZOR USB digital I/O boards for testing
zorsim runs a command with simulated ZOR boards plugged in: a faked /sys
and /dev holding their hidraw nodes, served while the command runs.
Programs built on zoriolib, zorctl, zorprobe and the Python module work
against them unchanged, with no hardware and no root. Pins may change at
given times, and a board may be unplugged, stay silent or refuse a user.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME ${ZOR_PYTHON_PACKAGE_NAME})
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= 3.7)")
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${ZOR_DEB_PYTHON_SCRIPTS})
set(CPACK_DEBIAN_PYTHON_DESCRIPTION
"Python module for ZOR USB digital I/O boards
The zoriolib module drives and reads the pins of ZOR boards from Python 3,
through the zoriolib shared library: zoriolib.list() describes the boards,
zoriolib.open() opens one, whose set, pullup, isink, get and wait methods
take pins as \"P.B\" strings. A board that does not answer, is unplugged
or cannot be opened raises an exception that says so; type hints included.")

include(CPack)
