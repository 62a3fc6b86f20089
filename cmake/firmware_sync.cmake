# Run at every build (cmake -P): brings the build tree's copy of the firmware image
# and the decision taken from it up to the chosen file's content, so that a file
# replaced by other bytes with an older date is embedded all the same.
#
#   cmake -DSOURCE=<image> -DDIR=<build>/firmware -DPYTHON=<python3> -P firmware_sync.cmake
include(${CMAKE_CURRENT_LIST_DIR}/firmware_guard.cmake)
updater_sync_firmware("${SOURCE}" "${DIR}" "${PYTHON}" _marked)
