#!/usr/bin/env bash
# Builds the release updater.exe for 64-bit and 32-bit Windows (optimised for
# size), strips both into dist/ beside a SHA256SUMS file, and checks that each
# asks for no elevation and imports only DLLs that are part of Windows. The same
# for the command-line program kr52t7q-fw.exe, and kr52t7q-fw for Linux x86_64. The
# programs are reproducible: the same tree and toolchain give the same bytes in
# any folder at any time. The Linux program is also packaged for Debian by
# scripts/package-deb.sh: kr52t7q-fw_2.01-1_amd64.deb, and for a trial release
# (no firmware file) kr52t7q-fw_2.01~test-image-1_amd64.deb.
#
#   bash scripts/release.sh [firmware.bin]
#   bash scripts/release.sh --check-reproducible [firmware.bin]
#
# The firmware file (exactly 2,097,152 bytes) is what the programs embed and
# send to the drive. Without it they embed the generated test image: good for
# trying the build, never for a real drive, and dist/ then says so.
# UPDATER_DIST names another output folder (scripts/bench.sh uses one of its own).
#
# Signing: with UPDATER_SIGN_PKCS12 (a PKCS#12 file holding the code-signing
# key and certificate) and UPDATER_SIGN_PASSWORD_FILE (a file holding its
# password), both programs are signed with Authenticode (SHA-256) by
# scripts/sign.sh and their signatures verified before SHA256SUMS is written.
# UPDATER_SIGN_TIMESTAMP_URL, if set, names an RFC 3161 time-stamp server.
# Without them the programs stay unsigned and the script says so.
#
# --check-reproducible builds the committed tree (HEAD) twice, from two fresh
# copies in folders of different path lengths under build/repro/, and fails
# unless both give the same bytes for both programs. It signs nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

# Nothing in the programs carries a date; should any tool want one, it gets this
# fixed moment rather than the time of the build.
export SOURCE_DATE_EPOCH=1704067200 TZ=UTC LC_ALL=C
umask 022

check=0
if [ "${1:-}" = --check-reproducible ]; then
  check=1
  shift
fi

image=""
if [ $# -gt 0 ]; then
  image="$(realpath "$1")"
  size="$(stat -c %s "$image")"
  if [ "$size" != 2097152 ]; then
    echo "release: $image is $size bytes; the firmware image must be exactly 2097152 bytes" >&2
    exit 1
  fi
fi

programs=(updater-x64.exe updater-x86.exe)
# The command-line program kr52t7q-fw: for both Windows (signed as the dialog
# program is) and natively for Linux.
programs+=(kr52t7q-fw-x64.exe kr52t7q-fw-x86.exe kr52t7q-fw-linux-x86_64)
# Its Debian package; a trial release's package says test-image in its version.
deb_options=()
if [ -z "$image" ]; then deb_options=(--test-image); fi
deb="$(bash scripts/package-deb.sh --name "${deb_options[@]}")"
programs+=("$deb")

check_reproducible() {
  if ! git rev-parse --verify -q HEAD >/dev/null; then
    echo "release: --check-reproducible needs a git checkout (it builds copies of HEAD)" >&2
    exit 1
  fi
  local commit
  commit="$(git rev-parse HEAD)"
  if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    echo "release: note: uncommitted changes are not part of the check; it builds $commit" >&2
  fi

  local root="$PWD/build/repro"
  # Different path lengths, so that a build path left in the bytes shows up.
  local copies=("$root/a" "$root/second-copy-at-a-longer-path/b")
  rm -rf "$root"
  local started=$SECONDS copy args
  for copy in "${copies[@]}"; do
    mkdir -p "$copy/src"
    git archive --format=tar HEAD | tar -x -C "$copy/src"
    args=()
    if [ -n "$image" ]; then
      # The image too lies in a folder of each copy's own.
      cp "$image" "$copy/firmware.bin"
      args=("$copy/firmware.bin")
    fi
    echo "release: building $commit in $copy/src..." >&2
    if ! env -u UPDATER_SIGN_PKCS12 -u UPDATER_SIGN_PASSWORD_FILE -u UPDATER_SIGN_TIMESTAMP_URL \
      UPDATER_DIST="$copy/dist" bash "$copy/src/scripts/release.sh" "${args[@]}" \
      >"$copy/release.log" 2>&1; then
      tail -n 40 "$copy/release.log" >&2
      echo "release: the build in $copy/src failed; its whole output is in $copy/release.log" >&2
      exit 1
    fi
  done

  local first="${copies[0]}/dist" second="${copies[1]}/dist" differ=() exe
  for exe in "${programs[@]}"; do
    sha256sum "$first/$exe" "$second/$exe"
    if ! cmp -s "$first/$exe" "$second/$exe"; then
      differ+=("$exe")
    fi
  done
  if [ ${#differ[@]} != 0 ]; then
    for exe in "${differ[@]}"; do
      echo "release: NOT REPRODUCIBLE: $exe differs between the two builds" \
        "($(cmp -l "$first/$exe" "$second/$exe" 2>/dev/null | wc -l) bytes differ;" \
        "sizes $(stat -c %s "$first/$exe") and $(stat -c %s "$second/$exe"))" >&2
      cmp "$first/$exe" "$second/$exe" >&2 || true
      diff <(objdump -p "$first/$exe" 2>/dev/null | grep -i 'time/date\|checksum') \
        <(objdump -p "$second/$exe" 2>/dev/null | grep -i 'time/date\|checksum') >&2 || true
    done
    echo "release: both builds are kept in $root for a closer look" >&2
    exit 1
  fi
  rm -rf "$root"
  echo "release: reproducible: both builds of $commit give the same ${programs[*]}" \
    "($((SECONDS - started)) s)"
}

if [ "$check" = 1 ]; then
  check_reproducible
  exit 0
fi

# A signing setting given alone is a mistake: say so before building rather
# than hand out unsigned programs.
sign=0
if [ -n "${UPDATER_SIGN_PKCS12:-}${UPDATER_SIGN_PASSWORD_FILE:-}${UPDATER_SIGN_TIMESTAMP_URL:-}" ]; then
  bash scripts/sign.sh --check
  sign=1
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
  # strip writes the current time (or SOURCE_DATE_EPOCH) into the PE header;
  # 0 leaves it without a time, as the linker does (--no-insert-timestamp).
  SOURCE_DATE_EPOCH=0 "$tools-strip" -o "$exe" "$dir/app/updater.exe"
  # Padded as signing pads it: unsigned, the program is the signed one less its
  # signature, byte for byte.
  python3 scripts/pe_align.py "$exe"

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

# kr52t7q-fw.exe from the same build folders: a console program that imports
# only DLLs of Windows itself and asks for no elevation.
build_cli_windows() {
  local arch="$1" tools="$2"
  local dir="build/release-$arch" exe="$dist/kr52t7q-fw-$arch.exe"
  cmake --build "$dir" --target kr52t7q-fw -j2
  SOURCE_DATE_EPOCH=0 "$tools-strip" -o "$exe" "$dir/cli/kr52t7q-fw.exe"
  python3 scripts/pe_align.py "$exe"
  local dll
  for dll in $("$tools-objdump" -p "$exe" | awk '/DLL Name:/ { print $3 }'); do
    local lower="${dll,,}"
    if [[ "$system_dlls" != *" $lower "* && "$lower" != api-ms-win-* ]]; then
      echo "release: $exe imports $dll, which is not a Windows system DLL" >&2
      failed=1
    fi
  done
  if ! grep -q 'level="asInvoker"' "$exe"; then
    echo "release: $exe carries no asInvoker manifest" >&2
    failed=1
  fi
}

# kr52t7q-fw for Linux: one file that needs the C library alone, glibc 2.34 or
# later (Debian 12, Ubuntu 22.04, RHEL 9 and their successors).
build_cli_linux() {
  local dir="build/release-linux" exe="$dist/kr52t7q-fw-linux-x86_64"
  cmake --preset linux -B "$dir" -DUPDATER_FIRMWARE_IMAGE="$image" -DUPDATER_E2E=OFF >/dev/null
  cmake --build "$dir" --target kr52t7q-fw -j2
  strip --strip-all -o "$exe" "$dir/cli/kr52t7q-fw"
  local needed newest
  needed="$(objdump -p "$exe" | awk '/NEEDED/ { print $2 }' | tr '\n' ' ')"
  if [ "$needed" != "libc.so.6 " ]; then
    echo "release: $exe needs $needed; it may need libc.so.6 alone" >&2
    failed=1
  fi
  newest="$(objdump -T "$exe" | grep -o 'GLIBC_[0-9.]*' | sort -Vu | tail -n1)"
  if [ "$(printf '%s\n' "$newest" GLIBC_2.34 | sort -V | tail -n1)" != GLIBC_2.34 ]; then
    echo "release: $exe needs $newest; it may need GLIBC_2.34 at most" >&2
    failed=1
  fi
}

build_cli_windows x64 x86_64-w64-mingw32
build_cli_windows x86 i686-w64-mingw32
build_cli_linux
# The package holds the Linux program as dist/ has it. Its name follows from what
# the program carries: a firmware file that is a copy of the test image gives a
# test-image package, which is not the release that was asked for.
built_deb="$(bash scripts/package-deb.sh --program "$dist/kr52t7q-fw-linux-x86_64" --out "$dist" "${deb_options[@]}")"
if [ "$built_deb" != "$deb" ]; then
  echo "release: the package is $built_deb, not $deb: the program carries the test image" >&2
  failed=1
fi
if [ "$failed" != 0 ]; then
  exit 1
fi

if [ "$sign" = 1 ]; then
  # Authenticode signs the Windows programs; the Linux program has no such signature.
  windows_programs=()
  for exe in "${programs[@]}"; do
    if [[ "$exe" == *.exe ]]; then windows_programs+=("$dist/$exe"); fi
  done
  bash scripts/sign.sh "${windows_programs[@]}"
else
  echo "release: the programs are NOT signed (set UPDATER_SIGN_PKCS12 and UPDATER_SIGN_PASSWORD_FILE to sign them)"
fi
# The checksums are of the files as shipped: signed, when they are.
(cd "$dist" && sha256sum "${programs[@]}" >SHA256SUMS)

if [ -z "$image" ]; then
  cat >"$dist/TEST-IMAGE.txt" <<'EOF'
These programs embed the generated test image, not the drive's firmware.
Do not run them on a real drive, and do not install the Debian package
(its version says test-image) on a computer with one. Build the release
with the firmware file:
    bash scripts/release.sh firmware.bin
EOF
  echo "release: built with the generated test image (see $dist/TEST-IMAGE.txt)" >&2
fi

echo "release: $dist/"
ls -l "$dist"
