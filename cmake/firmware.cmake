# The firmware image the program embeds (resource 109) and the host tests flash.
# By default a deterministic test image generated at configure time.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(UPDATER_FIRMWARE_IMAGE "" CACHE FILEPATH
    "Firmware image to embed (exactly 2097152 bytes); empty: the generated test image")
include(${CMAKE_CURRENT_LIST_DIR}/firmware_guard.cmake)

# The generated test image, written again only when the generator gives other bytes.
set(UPDATER_TEST_IMAGE ${CMAKE_BINARY_DIR}/firmware/test_firmware.bin)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/firmware)
execute_process(COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/res/make_test_image.py
                        ${UPDATER_TEST_IMAGE}.new
                RESULT_VARIABLE _fw_result)
if(NOT _fw_result EQUAL 0)
  message(FATAL_ERROR "Could not generate the test firmware image")
endif()
file(COPY_FILE ${UPDATER_TEST_IMAGE}.new ${UPDATER_TEST_IMAGE} ONLY_IF_DIFFERENT)
file(REMOVE ${UPDATER_TEST_IMAGE}.new)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/res/make_test_image.py)

if(UPDATER_FIRMWARE_IMAGE STREQUAL "")
  set(UPDATER_FIRMWARE_SOURCE ${UPDATER_TEST_IMAGE})
else()
  get_filename_component(UPDATER_FIRMWARE_SOURCE "${UPDATER_FIRMWARE_IMAGE}" ABSOLUTE)
endif()

# The build tree's copy is what the programs embed (UPDATER_FIRMWARE_FILE) and what
# the test-image decision is taken from; every build brings it up to the chosen
# file's content again (the firmware_sync target).
set(UPDATER_FIRMWARE_DIR ${CMAKE_BINARY_DIR}/firmware/embedded)
updater_sync_firmware("${UPDATER_FIRMWARE_SOURCE}" "${UPDATER_FIRMWARE_DIR}" "${Python3_EXECUTABLE}"
                      UPDATER_FIRMWARE_IS_TEST_IMAGE)
set(UPDATER_FIRMWARE_FILE ${UPDATER_FIRMWARE_DIR}/firmware.bin)
set(UPDATER_FIRMWARE_DIGEST_FILE ${UPDATER_FIRMWARE_DIR}/firmware.sha256)
if(UPDATER_FIRMWARE_IS_TEST_IMAGE)
  message(STATUS "Firmware image: ${UPDATER_FIRMWARE_SOURCE}, a generated test image; updater.exe will refuse to flash it")
else()
  message(STATUS "Firmware image: ${UPDATER_FIRMWARE_SOURCE}")
endif()

# The programs embed the build tree's copy (UPDATER_FIRMWARE_PATH in firmware_path.h)
# with its digest (UPDATER_FIRMWARE_DIGEST_PATH), and read the test-image decision
# taken from it (firmware_kind.h); firmware_sync brings all three up to the chosen
# file's content at every build.
file(TO_CMAKE_PATH "${UPDATER_FIRMWARE_FILE}" _firmware_path)
file(TO_CMAKE_PATH "${UPDATER_FIRMWARE_DIGEST_FILE}" _digest_path)
file(CONFIGURE OUTPUT ${UPDATER_FIRMWARE_DIR}/firmware_path.h
     CONTENT "#define UPDATER_FIRMWARE_PATH \"${_firmware_path}\"\n#define UPDATER_FIRMWARE_DIGEST_PATH \"${_digest_path}\"\n" @ONLY)
add_custom_target(firmware_sync
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${UPDATER_FIRMWARE_SOURCE} -DDIR=${UPDATER_FIRMWARE_DIR}
          -DPYTHON=${Python3_EXECUTABLE} -P ${CMAKE_SOURCE_DIR}/cmake/firmware_sync.cmake
  BYPRODUCTS ${UPDATER_FIRMWARE_FILE} ${UPDATER_FIRMWARE_DIGEST_FILE} ${UPDATER_FIRMWARE_DIR}/firmware_kind.h
  COMMENT "Checking the firmware image ${UPDATER_FIRMWARE_SOURCE}"
  VERBATIM)
