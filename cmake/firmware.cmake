# The firmware image the program embeds (resource 109) and the host tests flash.
# By default a deterministic test image generated at configure time.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(UPDATER_FIRMWARE_IMAGE "" CACHE FILEPATH
    "Firmware image to embed (exactly 2097152 bytes); empty: the generated test image")
set(UPDATER_TEST_IMAGE ${CMAKE_BINARY_DIR}/firmware/test_firmware.bin)
if(NOT EXISTS ${UPDATER_TEST_IMAGE} OR ${CMAKE_SOURCE_DIR}/res/make_test_image.py IS_NEWER_THAN ${UPDATER_TEST_IMAGE})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/firmware)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/res/make_test_image.py ${UPDATER_TEST_IMAGE}
                  RESULT_VARIABLE _fw_result)
  if(NOT _fw_result EQUAL 0)
    message(FATAL_ERROR "Could not generate the test firmware image")
  endif()
endif()
if(UPDATER_FIRMWARE_IMAGE STREQUAL "")
  set(UPDATER_FIRMWARE_FILE ${UPDATER_TEST_IMAGE})
else()
  get_filename_component(UPDATER_FIRMWARE_FILE "${UPDATER_FIRMWARE_IMAGE}" ABSOLUTE)
endif()
if(NOT EXISTS "${UPDATER_FIRMWARE_FILE}")
  message(FATAL_ERROR "Firmware image ${UPDATER_FIRMWARE_FILE} does not exist")
endif()
file(SIZE "${UPDATER_FIRMWARE_FILE}" _fw_size)
if(NOT _fw_size EQUAL 2097152)
  message(FATAL_ERROR "Firmware image ${UPDATER_FIRMWARE_FILE} is ${_fw_size} bytes; it must be exactly 2097152 bytes")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${UPDATER_FIRMWARE_FILE}")

# However the test image came to be chosen (by default or named explicitly), the
# product built with it must not send it to a drive.
include(${CMAKE_CURRENT_LIST_DIR}/firmware_guard.cmake)
updater_firmware_is_test_image("${UPDATER_FIRMWARE_FILE}" "${UPDATER_TEST_IMAGE}" UPDATER_FIRMWARE_IS_TEST_IMAGE)
if(UPDATER_FIRMWARE_IS_TEST_IMAGE)
  message(STATUS "Firmware image: the generated test image; updater.exe will refuse to flash it")
else()
  message(STATUS "Firmware image: ${UPDATER_FIRMWARE_FILE}")
endif()
