# Run by `cmake --install` (and cpack) for each systemd unit: installs KIVO_UNIT_SOURCE into
# KIVO_UNIT_DESTINATION with the program of its ExecStart line named by its installed path,
# CMAKE_INSTALL_PREFIX/KIVO_UNIT_BINDIR, which is known only now (cpack installs with the
# package's prefix, not the one the build was configured with). The unit in data/systemd/ names
# its program without a folder, so that a copy of it works by hand for /usr and /usr/local.
file(READ "${KIVO_UNIT_SOURCE}" _kivo_text)
string(REGEX REPLACE "\nExecStart=([A-Za-z0-9_]+)"
  "\nExecStart=${CMAKE_INSTALL_PREFIX}/${KIVO_UNIT_BINDIR}/\\1" _kivo_text "${_kivo_text}")
get_filename_component(_kivo_name "${KIVO_UNIT_SOURCE}" NAME)
# A folder of this install's own: installs may run side by side (a package and a test tree).
string(RANDOM LENGTH 12 _kivo_tag)
set(_kivo_staged "${KIVO_UNIT_STAGING}/${_kivo_tag}/${_kivo_name}")
file(WRITE "${_kivo_staged}" "${_kivo_text}")
file(INSTALL DESTINATION "${KIVO_UNIT_DESTINATION}" TYPE FILE FILES "${_kivo_staged}")
file(REMOVE_RECURSE "${KIVO_UNIT_STAGING}/${_kivo_tag}")
