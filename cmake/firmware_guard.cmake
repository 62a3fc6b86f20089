# Whether a firmware file is the generated test image. The test image's
# identification block claims current firmware: flashed into a real drive that
# needs the update, it would leave the drive without working firmware. Programs
# built with it refuse to flash (see ShellFirmwareIsTestImage).
#
# Sets OUT to 1 when FILE holds the same bytes as TEST_IMAGE, else 0.
function(updater_firmware_is_test_image file test_image out)
  file(SHA256 "${file}" _file_hash)
  file(SHA256 "${test_image}" _test_hash)
  if(_file_hash STREQUAL _test_hash)
    set(${out} 1 PARENT_SCOPE)
  else()
    set(${out} 0 PARENT_SCOPE)
  endif()
endfunction()
