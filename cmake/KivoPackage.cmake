# The Debian package: `cpack -G DEB` in the build folder (cpack --config build/CPackConfig.cmake
# from elsewhere) makes kivo_<version>-1_<arch>.deb of everything `cmake --install` installs,
# with its library dependencies computed by dpkg-shlibdeps.
#
# A build with the windows (the default) makes the package "kivo". A build without Qt Widgets
# (-DKIVO_BUILD_GUI=OFF, for cockpit PCs without a desktop) makes "kivo-headless": the same
# programs less the windowed ones, and a kivo that only runs headless, so it needs no X or
# Wayland libraries. The two hold the same files and replace each other.

if(TARGET kivo_ui)
  set(CPACK_PACKAGE_NAME kivo)
  set(_kivo_other_package kivo-headless)
  set(_kivo_package_kind "This package holds the runtime with its window and the windowed tools:\n\
the script editor config_kivo, the monitor kivomonitor, the console\n\
zelpconsole and the set-up utilities servodesk and busdesk.")
else()
  set(CPACK_PACKAGE_NAME kivo-headless)
  set(_kivo_other_package kivo)
  set(_kivo_package_kind "This package is for cockpit PCs without a desktop: the runtime runs\n\
without a window (kivo --headless) and the windowed tools are left out.")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_VENDOR "KIVO")
set(CPACK_PACKAGE_CONTACT "KIVO developers <kivo@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "scripting system for home-built flight-simulator cockpits")
# The long description; cpack puts the summary before it and indents it as Debian wants.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "\
KIVO runs a script of numbered variables linked to simulator offsets,\n\
interface cards, other KIVO runtimes, sounds and key sequences, and keeps\n\
them in step: the runtime kivo, the compiler kivo_compiler, the simulator\n\
offset server kivo_simserver with its bridge kivo_simbridge for X-Plane and\n\
FlightGear, and the CAN bus simulator kivo_bussim.\n\n${_kivo_package_kind}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONFLICTS ${_kivo_other_package})
set(CPACK_DEBIAN_PACKAGE_REPLACES ${_kivo_other_package})
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/cmake/deb/postinst ${CMAKE_SOURCE_DIR}/cmake/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Installed under /usr like every Debian package. cpack installs with DESTDIR staging and
# CMAKE_INSTALL_PREFIX /usr, the prefix the systemd units are written with (data/CMakeLists.txt).
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)

include(CPack)
