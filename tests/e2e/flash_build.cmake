# The end-to-end tests' flashers: the product's programs with an image the tests
# generate (marked like every generated image), which they send only to the tests'
# stand-in drive (tests/e2e/flasher): updater-e2e.exe in a Windows build and
# kr52t7q-fw-e2e in both. They need a build folder of their own, given that image as
# a release build is given the firmware; nothing else built there can flash it.
# One such folder per build serves both programs: tests/e2e (Windows) and
# tests/e2e/cli include this file, the first one makes the build, and both read
# FLASH_IMAGE, FLASH_BUILD, FLASH_EXE and FLASH_CLI.
set(FLASH_IMAGE ${CMAKE_BINARY_DIR}/tests/e2e-flash/firmware.bin)
set(FLASH_BUILD ${CMAKE_BINARY_DIR}/tests/e2e-flash/build)
set(FLASH_EXE ${FLASH_BUILD}/tests/e2e/flasher/updater-e2e.exe)
set(FLASH_CLI ${FLASH_BUILD}/tests/e2e/flasher/kr52t7q-fw-e2e${CMAKE_EXECUTABLE_SUFFIX})
if(TARGET e2e_flash)
  return()
endif()

find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(
  OUTPUT ${FLASH_IMAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/tests/e2e-flash
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/e2e/make_flash_image.py ${FLASH_IMAGE}
  DEPENDS ${PROJECT_SOURCE_DIR}/tests/e2e/make_flash_image.py ${PROJECT_SOURCE_DIR}/res/make_test_image.py
  VERBATIM)

if(WIN32)
  set(_flash_options -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE})
  set(_flash_targets updater-e2e kr52t7q-fw-e2e)
  set(_flash_programs ${FLASH_EXE} ${FLASH_CLI})
elseif(CMAKE_CROSSCOMPILING)
  # The aarch64 program: the flasher with the same cross compiler.
  set(_flash_options -DUPDATER_LINUX_PROGRAM=ON -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE})
  set(_flash_targets kr52t7q-fw-e2e)
  set(_flash_programs ${FLASH_CLI})
else()
  set(_flash_options -DUPDATER_LINUX_PROGRAM=ON)
  set(_flash_targets kr52t7q-fw-e2e)
  set(_flash_programs ${FLASH_CLI})
endif()
# No jobserver reaches the inner build: it takes both cores itself.
set(_flash_env ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS --unset=MFLAGS --unset=MAKELEVEL)
add_custom_target(e2e_flash ALL
  COMMAND ${_flash_env} ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR} -B ${FLASH_BUILD}
          -G ${CMAKE_GENERATOR} -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
          -DUPDATER_FIRMWARE_IMAGE=${FLASH_IMAGE} ${_flash_options}
          -DUPDATER_E2E=OFF -DUPDATER_E2E_FLASHER=ON
  COMMAND ${_flash_env} ${CMAKE_COMMAND} --build ${FLASH_BUILD} --parallel 2 --target ${_flash_targets}
  # Only the opted-in flashers leave that build: no other program there flashes the image.
  COMMAND ${CMAKE_COMMAND} -E rm -f ${FLASH_BUILD}/app/updater.exe ${FLASH_BUILD}/cli/kr52t7q-fw
          ${FLASH_BUILD}/cli/kr52t7q-fw.exe
  DEPENDS ${FLASH_IMAGE}
  BYPRODUCTS ${_flash_programs}
  COMMENT "Building the tests' flashers with the tests' image in ${FLASH_BUILD}"
  VERBATIM)
