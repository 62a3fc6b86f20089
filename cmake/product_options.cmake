# Compile options of the product's own libraries (drive, update, app_dialog): each
# product folder applies them to its library, so nothing outside changes how the
# product is compiled.
#
# For the benchmark's figures (UPDATER_BENCH, the host-bench preset) the product is
# compiled as the release is (-Os), with memcpy kept a call so that every byte the
# product copies reaches the benchmark's counter (bench/ links with --wrap=memcpy);
# the stand-ins (simulated drives, headless shell) keep the build's -O2. Builds in
# which bench/ makes no figures (Windows, the sanitizers, fuzzing) are left as they are.
function(updater_product_options target)
  if(UPDATER_BENCH AND NOT WIN32 AND NOT UPDATER_SANITIZE AND NOT UPDATER_FUZZ)
    target_compile_options(${target} PRIVATE -Os -fno-builtin-memcpy)
  endif()
endfunction()
