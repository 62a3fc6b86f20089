# A product build whose firmware file is replaced, at the same path, by other bytes
# with an older date: the program then embeds the new bytes (resource 109) with their
# SHA-256 (resource 110), and its test-image decision (firmware_kind.h) is taken
# from them. Three builds of one folder: a copy of the generated test image; an
# older file with other bytes, built without configuring again; the test image back
# with an older date, configured again first as scripts/release.sh does. The program built with the other bytes,
# which are no generated image, would flash them: it is removed as soon as it has
# been checked, and the whole folder at the end, whatever the outcome.
#
#   cmake -DSOURCE_DIR=<repo> -DWORK_DIR=<scratch> -DTOOLCHAIN=<toolchain file>
#         -DGENERATOR=<generator> -DBUILD_TYPE=<type> -DPYTHON=<python3>
#         -P swap_rebuild_test.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(build "${WORK_DIR}/build")
set(firmware "${WORK_DIR}/fw.bin")

function(stop message)
  file(REMOVE_RECURSE "${WORK_DIR}")
  message(FATAL_ERROR "${message}")
endfunction()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    stop("${ARGN} failed:\n${out}")
  endif()
endfunction()

# The generated test image, and 2 MiB of other bytes without the marker, dated 2001.
run("${PYTHON}" "${SOURCE_DIR}/res/make_test_image.py" "${WORK_DIR}/test.bin")
run("${PYTHON}" -c "
import os, random, sys
data = random.Random(52).randbytes(2097152)
open(sys.argv[1], 'wb').write(data)
os.utime(sys.argv[1], (978307200, 978307200))
" "${WORK_DIR}/other.bin")

# Builds the product (configuring first when asked) and checks what it carries.
function(build_and_check configure expected_file expected_marked)
  if(configure)
    run(${CMAKE_COMMAND} -E env --unset=MAKEFLAGS --unset=MFLAGS --unset=MAKELEVEL
        ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${build}" -G "${GENERATOR}"
        "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}" "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}"
        "-DUPDATER_FIRMWARE_IMAGE=${firmware}" -DUPDATER_E2E=OFF)
  endif()
  run(${CMAKE_COMMAND} -E env --unset=MAKEFLAGS --unset=MFLAGS --unset=MAKELEVEL
      ${CMAKE_COMMAND} --build "${build}" --target updater --parallel 2)
  run(${CMAKE_COMMAND} -E env "PYTHONPATH=${SOURCE_DIR}/scripts" "${PYTHON}" -m winbin.pe_resources extract
      "${build}/app/updater.exe" 109 "${WORK_DIR}/embedded.bin")
  # The digest the program checks the image against follows the image.
  run("${PYTHON}" "${SOURCE_DIR}/scripts/release/check_firmware_digest.py" "${build}/app/updater.exe"
      "${expected_file}")
  if(NOT expected_marked)
    file(REMOVE "${build}/app/updater.exe")
  endif()
  file(SHA256 "${WORK_DIR}/embedded.bin" embedded)
  file(SHA256 "${expected_file}" expected)
  get_filename_component(name "${expected_file}" NAME)
  if(NOT embedded STREQUAL expected)
    message(SEND_ERROR "updater.exe embeds ${embedded}, not ${name} (${expected})")
  endif()
  file(READ "${build}/firmware/embedded/firmware_kind.h" kind)
  if(NOT kind MATCHES "UPDATER_FIRMWARE_IS_TEST_IMAGE ${expected_marked}\n")
    message(SEND_ERROR "after ${name}: firmware_kind.h says\n${kind}expected ${expected_marked}")
  endif()
  message(STATUS "${name}: embedded, decided ${expected_marked}")
endfunction()

file(COPY_FILE "${WORK_DIR}/test.bin" "${firmware}")
build_and_check(ON "${WORK_DIR}/test.bin" 1)

# cp -p: the same path, other bytes, the older date kept.
run(cp -p "${WORK_DIR}/other.bin" "${firmware}")
if(NOT "${build}/app/updater.exe" IS_NEWER_THAN "${firmware}")
  stop("the replaced file is not older than the program")
endif()
build_and_check(OFF "${WORK_DIR}/other.bin" 0)

run("${PYTHON}" -c "import os, sys; os.utime(sys.argv[1], (1009843200, 1009843200))"
    "${WORK_DIR}/test.bin")
run(cp -p "${WORK_DIR}/test.bin" "${firmware}")
build_and_check(ON "${WORK_DIR}/test.bin" 1)

file(REMOVE_RECURSE "${WORK_DIR}")
