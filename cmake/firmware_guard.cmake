# The image a build embeds and whether its programs may flash it.
#
# Every image the project generates (res/make_test_image.py) carries a fixed marker
# that no drive firmware carries. Flashed into a real drive, such an image would
# leave it without working firmware; programs built with one refuse to flash a
# real drive (see ShellFirmwareMayFlash).
#
# The build embeds a copy of the chosen file that lives in the build tree, and
# decides from that copy: what is embedded and what is decided are always the same
# bytes, and only content, never a file date, decides when the copy changes.

# Sets OUT to 1 when FILE carries the marker of the project's generated images, else 0.
function(updater_firmware_is_marked file python out)
  execute_process(COMMAND "${python}" "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../res/make_test_image.py"
                          --is-marked "${file}"
                  RESULT_VARIABLE _result)
  if(_result EQUAL 0)
    set(${out} 1 PARENT_SCOPE)
  elseif(_result EQUAL 1)
    set(${out} 0 PARENT_SCOPE)
  else()
    message(FATAL_ERROR "Cannot tell whether ${file} is a generated test image (${_result})")
  endif()
endfunction()

# Writes CONTENT to FILE unless FILE already holds exactly that, so that what
# depends on FILE is rebuilt only when its content changes.
function(_updater_write_if_different file content)
  if(EXISTS "${file}")
    file(READ "${file}" _old)
    if(_old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${file}.tmp" "${content}")
  file(RENAME "${file}.tmp" "${file}")
endfunction()

# Brings DIR/firmware.bin to the bytes of SOURCE when they differ (a new copy gets
# the current time, so that anything built from the old one is rebuilt, however old
# SOURCE's own date is), writes DIR/firmware.sha256 with its digest and
# DIR/firmware_kind.h with the decision taken from that copy. Sets MARKED_OUT to the
# decision.
function(updater_sync_firmware source dir python marked_out)
  if(NOT EXISTS "${source}" OR IS_DIRECTORY "${source}")
    message(FATAL_ERROR "Firmware image ${source} does not exist")
  endif()
  file(SIZE "${source}" _size)
  if(NOT _size EQUAL 2097152)
    message(FATAL_ERROR "Firmware image ${source} is ${_size} bytes; it must be exactly 2097152 bytes")
  endif()
  set(_copy "${dir}/firmware.bin")
  file(MAKE_DIRECTORY "${dir}")
  file(SHA256 "${source}" _source_hash)
  set(_copy_hash "")
  if(EXISTS "${_copy}")
    file(SHA256 "${_copy}" _copy_hash)
  endif()
  if(NOT _copy_hash STREQUAL _source_hash)
    file(COPY_FILE "${source}" "${_copy}.tmp")
    file(SHA256 "${_copy}.tmp" _copied_hash)
    if(NOT _copied_hash STREQUAL _source_hash)
      message(FATAL_ERROR "Firmware image ${source} changed while it was being copied")
    endif()
    file(TOUCH "${_copy}.tmp")
    file(RENAME "${_copy}.tmp" "${_copy}")
  endif()
  # The SHA-256 of the embedded copy, 32 raw bytes, which the programs carry beside
  # the image and check it against before a flash.
  file(SHA256 "${_copy}" _embedded_hash)
  execute_process(COMMAND "${python}" -c
                          "import sys; open(sys.argv[1], 'wb').write(bytes.fromhex(sys.argv[2]))"
                          "${dir}/firmware.sha256.new" "${_embedded_hash}"
                  RESULT_VARIABLE _digest_result)
  if(NOT _digest_result EQUAL 0)
    message(FATAL_ERROR "Could not write the digest of ${_copy}")
  endif()
  file(COPY_FILE "${dir}/firmware.sha256.new" "${dir}/firmware.sha256" ONLY_IF_DIFFERENT)
  file(REMOVE "${dir}/firmware.sha256.new")
  updater_firmware_is_marked("${_copy}" "${python}" _marked)
  _updater_write_if_different("${dir}/firmware_kind.h"
    "// Generated from the embedded image: 1 when it is one of the project's generated images.\n#define UPDATER_FIRMWARE_IS_TEST_IMAGE ${_marked}\n")
  set(${marked_out} ${_marked} PARENT_SCOPE)
endfunction()
