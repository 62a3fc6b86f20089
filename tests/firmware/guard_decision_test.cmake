# The build's decision whether a firmware file is the generated test image, for the
# files a release could be given: the test image itself, a copy of it under another
# name, another 2 MiB file, and the test image with one byte changed.
#
#   cmake -DSOURCE_DIR=<repo> -DWORK_DIR=<scratch> -DPYTHON=<python3> -P guard_decision_test.cmake
include(${SOURCE_DIR}/cmake/firmware_guard.cmake)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/elsewhere")
set(test_image "${WORK_DIR}/test_firmware.bin")
execute_process(COMMAND "${PYTHON}" "${SOURCE_DIR}/res/make_test_image.py" "${test_image}"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "could not generate the test image")
endif()
file(COPY_FILE "${test_image}" "${WORK_DIR}/elsewhere/firmware.bin")
execute_process(COMMAND "${PYTHON}" -c "
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
x = 12345
other = bytearray(len(data))
for i in range(len(other)):
    x = (x * 1103515245 + 12345) & 0x7FFFFFFF
    other[i] = x >> 16 & 0xFF
open(sys.argv[2], 'wb').write(other)
data[0x1EC000 + 200] ^= 0x01
open(sys.argv[3], 'wb').write(data)
" "${test_image}" "${WORK_DIR}/other.bin" "${WORK_DIR}/one-byte-changed.bin"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "could not write the other images")
endif()

foreach(case IN ITEMS "test_firmware.bin=1" "elsewhere/firmware.bin=1" "other.bin=0"
                      "one-byte-changed.bin=0")
  string(REPLACE "=" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 expected)
  file(SIZE "${WORK_DIR}/${name}" size)
  if(NOT size EQUAL 2097152)
    message(SEND_ERROR "${name} is ${size} bytes")
  endif()
  updater_firmware_is_test_image("${WORK_DIR}/${name}" "${test_image}" is_test)
  if(NOT is_test STREQUAL expected)
    message(SEND_ERROR "${name}: taken for the test image: ${is_test}, expected ${expected}")
  else()
    message(STATUS "${name}: taken for the test image: ${is_test}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
