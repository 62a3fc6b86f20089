#!/usr/bin/env bash
# Builds the release updater.exe for 64-bit and 32-bit Windows (optimised for
# size), strips both into dist/ beside a SHA256SUMS file, and checks that each
# asks for no elevation and imports only DLLs that are part of Windows.
#
#   bash scripts/release.sh [firmware.bin]
#
# The firmware file (exactly 2,097,152 bytes) is what the programs embed and
# send to the drive. Without it they embed the generated test image: good for
# trying the build, never for a real drive, and dist/ then says so.
# UPDATER_DIST names another output folder (scripts/bench.sh uses one of its own).
set -euo pipefail
cd "$(dirname "$0")/.."

image=""
if [ $# -gt 0 ]; then
  image="$(realpath "$1")"
  size="$(stat -c %s "$image")"
  if [ "$size" != 2097152 ]; then
    echo "release: $image is $size bytes; the firmware image must be exactly 2097152 bytes" >&2
    exit 1
  fi
fi

dist="${UPDATER_DIST:-dist}"
rm -rf "$dist"
mkdir -p "$dist"

# DLLs that every supported Windows carries in its system folder. Anything else
# would have to be shipped beside the program, which the release does not do.
system_dlls=" kernel32.dll user32.dll gdi32.dll comctl32.dll advapi32.dll shell32.dll ole32.dll
  oleaut32.dll msvcrt.dll ntdll.dll uxtheme.dll comdlg32.dll version.dll shlwapi.dll
  powrprof.dll setupapi.dll cfgmgr32.dll "

failed=0
build() {
  local arch="$1" preset="$2" tools="$3"
  local dir="build/release-$arch" exe="$dist/updater-$arch.exe"
  cmake --preset "$preset" -B "$dir" -DUPDATER_FIRMWARE_IMAGE="$image" >/dev/null
  cmake --build "$dir" --target updater -j2
  "$tools-strip" -o "$exe" "$dir/app/updater.exe"

  local dll
  for dll in $("$tools-objdump" -p "$exe" | awk '/DLL Name:/ { print $3 }'); do
    local lower="${dll,,}"
    if [[ "$system_dlls" != *" $lower "* && "$lower" != api-ms-win-* ]]; then
      echo "release: $exe imports $dll, which is not a Windows system DLL" >&2
      failed=1
    fi
  done
  # The manifest must ask to run with the user's own rights.
  if ! grep -q 'level="asInvoker"' "$exe"; then
    echo "release: $exe carries no asInvoker manifest" >&2
    failed=1
  fi
}

build x64 win64 x86_64-w64-mingw32
build x86 win32 i686-w64-mingw32

(cd "$dist" && sha256sum updater-x64.exe updater-x86.exe >SHA256SUMS)

if [ -z "$image" ]; then
  cat >"$dist/TEST-IMAGE.txt" <<'EOF'
These programs embed the generated test image, not the drive's firmware.
Do not run them on a real drive. Build the release with the firmware file:
    bash scripts/release.sh firmware.bin
EOF
  echo "release: built with the generated test image (see $dist/TEST-IMAGE.txt)" >&2
fi

if [ "$failed" != 0 ]; then
  exit 1
fi
echo "release: $dist/"
ls -l "$dist"
