# The build's decision whether a firmware file is one of the project's generated
# images, for files a release could be given: every image a generator of the project
# makes (the test image under any name, with another revision, with a byte changed
# elsewhere, the end-to-end tests' image) is marked; 2 MiB of other bytes are not.
# Then the build tree's copy, which the programs embed: replaced at the same path by
# other bytes with an older date, the copy and the decision follow the new bytes; an
# unchanged file leaves the copy untouched.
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
execute_process(COMMAND "${PYTHON}" "${SOURCE_DIR}/tests/e2e/make_flash_image.py" "${WORK_DIR}/e2e.bin"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "could not generate the end-to-end tests' image")
endif()
file(COPY_FILE "${test_image}" "${WORK_DIR}/elsewhere/firmware.bin")
execute_process(COMMAND "${PYTHON}" -c "
import os, random, sys
sys.path.insert(0, os.path.join(sys.argv[1], 'res'))
import make_test_image
data = bytearray(open(sys.argv[2], 'rb').read())
open(sys.argv[3], 'wb').write(random.Random(12345).randbytes(len(data)))
data[0x1EC000 + 200] ^= 0x01
open(sys.argv[4], 'wb').write(data)
open(sys.argv[5], 'wb').write(make_test_image.build(revision=b'E999'))
os.utime(sys.argv[3], (978307200, 978307200))
" "${SOURCE_DIR}" "${test_image}" "${WORK_DIR}/other.bin" "${WORK_DIR}/one-byte-changed.bin"
  "${WORK_DIR}/other-revision.bin"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "could not write the other images")
endif()

foreach(case IN ITEMS "test_firmware.bin=1" "elsewhere/firmware.bin=1" "other-revision.bin=1"
                      "one-byte-changed.bin=1" "e2e.bin=1" "other.bin=0")
  string(REPLACE "=" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 expected)
  file(SIZE "${WORK_DIR}/${name}" size)
  if(NOT size EQUAL 2097152)
    message(SEND_ERROR "${name} is ${size} bytes")
  endif()
  updater_firmware_is_marked("${WORK_DIR}/${name}" "${PYTHON}" marked)
  if(NOT marked STREQUAL expected)
    message(SEND_ERROR "${name}: taken for a generated image: ${marked}, expected ${expected}")
  else()
    message(STATUS "${name}: taken for a generated image: ${marked}")
  endif()
endforeach()

# The embedded copy: checks the copy's bytes, the decision and firmware_kind.h.
set(chosen "${WORK_DIR}/chosen/fw.bin")
set(copy_dir "${WORK_DIR}/build/firmware")
function(sync_and_check expected_file expected_marked)
  updater_sync_firmware("${chosen}" "${copy_dir}" "${PYTHON}" marked)
  file(SHA256 "${copy_dir}/firmware.bin" copy_hash)
  file(SHA256 "${expected_file}" expected_hash)
  file(READ "${copy_dir}/firmware_kind.h" kind)
  if(NOT copy_hash STREQUAL expected_hash OR NOT marked STREQUAL expected_marked OR
     NOT kind MATCHES "UPDATER_FIRMWARE_IS_TEST_IMAGE ${expected_marked}\n")
    message(SEND_ERROR "after ${expected_file}: copy ${copy_hash}, decided ${marked}, ${kind}")
  endif()
endfunction()

file(MAKE_DIRECTORY "${WORK_DIR}/chosen")
file(COPY_FILE "${test_image}" "${chosen}")
sync_and_check("${test_image}" 1)
# A later sync of the same content must not touch the copy (nothing is rebuilt).
execute_process(COMMAND "${PYTHON}" -c
  "import os, sys; [os.utime(p, (1009843200, 1009843200)) for p in sys.argv[1:]]"
  "${copy_dir}/firmware.bin" "${copy_dir}/firmware_kind.h")
sync_and_check("${test_image}" 1)
file(TIMESTAMP "${copy_dir}/firmware.bin" unchanged "%Y" UTC)
file(TIMESTAMP "${copy_dir}/firmware_kind.h" unchanged_kind "%Y" UTC)
if(NOT unchanged STREQUAL "2002" OR NOT unchanged_kind STREQUAL "2002")
  message(SEND_ERROR "an unchanged image was copied again (${unchanged}, ${unchanged_kind})")
endif()
# Same path, other bytes, an older date than the copy (cp -p): the copy follows, and
# gets a date of its own, newer than anything built from the old one.
execute_process(COMMAND cp -p "${WORK_DIR}/other.bin" "${chosen}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cp -p failed")
endif()
sync_and_check("${WORK_DIR}/other.bin" 0)
if(NOT "${copy_dir}/firmware.bin" IS_NEWER_THAN "${WORK_DIR}/other.bin")
  message(SEND_ERROR "the new copy kept the replaced file's older date")
endif()
file(TIMESTAMP "${copy_dir}/firmware.bin" copied "%Y" UTC)
if(copied STREQUAL "2001" OR copied STREQUAL "2002")
  message(SEND_ERROR "the new copy is dated ${copied}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
