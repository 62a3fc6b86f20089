#!/usr/bin/env bash
# Builds the release programs from the source tree this script lies in: updater.exe
# and the command-line kr52t7q-fw.exe for 64-bit and 32-bit Windows, optimised for
# size, stripped into OUT as updater-x64.exe, updater-x86.exe, kr52t7q-fw-x64.exe
# and kr52t7q-fw-x86.exe, padded as signing pads them, and checked to import only
# KnownDLLs (and comctl32.dll pinned by the manifest) and to carry the manifest the
# programs need (no elevation, Common Controls 6, supported Windows, DPI awareness,
# UTF-8 code page); and kr52t7q-fw for
# Linux x86_64 and aarch64 (OUT/kr52t7q-fw-linux-x86_64, OUT/kr52t7q-fw-linux-aarch64),
# checked to need the C library alone and to be hardened, each with its Debian
# package (scripts/package/package-deb.sh, amd64 and arm64) and RPM package
# (scripts/package/package-rpm.sh, x86_64 and aarch64). Each program is checked to carry the firmware image with
# its SHA-256 beside it (scripts/release/check_firmware_digest.py).
#
#   bash scripts/release/release_build.sh BUILD_DIR OUT [firmware.bin]
#
# scripts/release.sh runs it in a fresh copy of a commit (git archive), with fresh
# BUILD_DIR and OUT; --check-reproducible runs it again in other folders with a
# minimal environment. Nothing here depends on the folders, the time, the user or
# the environment, so the programs come out byte for byte the same.
set -euo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: release_build.sh BUILD_DIR OUT [firmware.bin]" >&2
  exit 2
fi
build_root="$(realpath -m -- "$1")" out="$(realpath -m -- "$2")" image="${3:+$(realpath -- "$3")}"
cd "$src"

# Nothing in the programs carries a date: the release's fixed moment, zone and locale.
# shellcheck source=scripts/release/release_common.sh
source "$src/scripts/release/release_common.sh"

mkdir -p "$out"
failed=0
# strip_windows TOOLS FROM TO: the program as shipped, checked.
strip_windows() {
  local tools="$1" from="$2" exe="$3"
  # strip writes the current time (or SOURCE_DATE_EPOCH) into the PE header;
  # 0 leaves it without a time, as the linker does (--no-insert-timestamp).
  SOURCE_DATE_EPOCH=0 "$tools-strip" -o "$exe" "$from"
  # Padded as signing pads it: unsigned, the program is the signed one less its
  # signature, byte for byte.
  winbin pe_align "$exe"

  # Imports only KnownDLLs, and comctl32.dll pinned by the manifest to Common
  # Controls 6.0: nothing that Windows would look for in the folder the program was
  # downloaded to. The manifest asks for the user's own rights, names the supported
  # Windows, the DPI awareness and the UTF-8 code page (scripts/winbin/pe_imports.py).
  if ! winbin pe_imports check "$exe" >/dev/null; then
    note "$exe imports a DLL that Windows may take from its folder, or its manifest lacks what the programs need"
    failed=1
  fi
}

# check_digest PROGRAM BUILD: the program carries the image it was given (the build's
# generated test image when none was) and the SHA-256 it checks that image against.
check_digest() {
  if ! python3 "$src/scripts/release/check_firmware_digest.py" "$1" "${image:-$2/firmware/embedded/firmware.bin}"; then
    note "$1 does not carry its firmware image with the image's SHA-256 beside it"
    failed=1
  fi
}

build() {
  local arch="$1" preset="$2" tools="$3"
  local dir="$build_root/$arch"
  cmake --preset "$preset" -B "$dir" -DUPDATER_FIRMWARE_IMAGE="$image" -DUPDATER_E2E=OFF >/dev/null
  cmake --build "$dir" --target updater kr52t7q-fw -j2
  strip_windows "$tools" "$dir/app/updater.exe" "$out/updater-$arch.exe"
  strip_windows "$tools" "$dir/cli/kr52t7q-fw.exe" "$out/kr52t7q-fw-$arch.exe"
  check_digest "$out/updater-$arch.exe" "$dir"
  check_digest "$out/kr52t7q-fw-$arch.exe" "$dir"
}

# kr52t7q-fw for Linux, x86_64 and aarch64: one file each that needs the C library
# alone (and on aarch64 its loader, which holds the stack protector's canary), glibc
# 2.34 or later (Debian 12, Ubuntu 22.04, RHEL 9 and their successors), hardened
# (scripts/release/check_linux_program.sh).
build_linux() {
  local machine="$1" preset="$2" strip="$3"
  local dir="$build_root/$preset" exe="$out/kr52t7q-fw-linux-$machine"
  cmake --preset "$preset" -B "$dir" -DUPDATER_FIRMWARE_IMAGE="$image" -DUPDATER_E2E=OFF >/dev/null
  cmake --build "$dir" --target kr52t7q-fw -j2
  "$strip" --strip-all -o "$exe" "$dir/cli/kr52t7q-fw"
  check_digest "$exe" "$dir"
  if ! bash "$src/scripts/release/check_linux_program.sh" "$exe" "$machine"; then
    note "$exe asks more of the system than the C library at glibc 2.34, or lacks its hardening"
    failed=1
  fi
}

build x64 win64 x86_64-w64-mingw32
build x86 win32 i686-w64-mingw32
build_linux x86_64 linux strip
build_linux aarch64 linux-aarch64 aarch64-linux-gnu-strip

# Each Linux program's Debian and RPM packages (amd64 and arm64; x86_64 and
# aarch64). Their names follow from what the program carries: without a firmware
# file, or with a file that is one of the project's generated images, they are the
# test-image packages, never the release's.
package_options=()
if [ -z "$image" ]; then package_options=(--test-image); fi
for machine in x86_64 aarch64; do
  for packager in package-deb package-rpm; do
    expected="$(bash "$src/scripts/package/$packager.sh" --name --arch "$machine" "${package_options[@]}")"
    built="$(bash "$src/scripts/package/$packager.sh" --program "$out/kr52t7q-fw-linux-$machine" \
      --out "$out" "${package_options[@]}")"
    if [ "$built" != "$expected" ]; then
      note "the package is $built, not $expected: the program carries the test image, or is for another machine"
      failed=1
    fi
  done
done
exit "$failed"
