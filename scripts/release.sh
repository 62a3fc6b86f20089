#!/usr/bin/env bash
# Builds the release programs from the committed tree: the dialog program updater.exe
# and the command-line program kr52t7q-fw.exe for 64-bit and 32-bit Windows
# (optimised for size), and kr52t7q-fw for Linux x86_64 and aarch64 (64-bit ARM,
# with Debian's cross compiler); strips them into dist/ beside SHA256SUMS and
# BUILDINFO, and checks that each Windows program asks for no elevation and imports
# only DLLs that are part of Windows, that each Linux program needs the C library
# alone and is hardened, and that every program carries the firmware file it was
# given. The programs are
# reproducible: the same commit and toolchain give the same bytes in any folder at
# any time.
#
#   bash scripts/release.sh [--allow-dirty] [firmware.bin]
#   bash scripts/release.sh --check-reproducible [--allow-dirty] [firmware.bin]
#
# The build is made from a `git archive` of HEAD in fresh folders under build/,
# never from a build folder used before or from uncommitted edits: a checkout with
# uncommitted changes is refused. --allow-dirty builds the tracked files as they
# are in the checkout instead, and dist/ then says so (UNCOMMITTED-CHANGES.txt).
#
# The firmware file (exactly 2,097,152 bytes) is what the programs embed and
# send to the drive; a file that carries the marker of the project's generated
# images is refused. Without a file the programs embed the generated test image
# and refuse to flash any drive: a trial release, whose file names say so
# (updater-x64-test-image.exe, ..., kr52t7q-fw-linux-x86_64-test-image,
# kr52t7q-fw_2.01~test-image-1_amd64.deb, kr52t7q-fw-2.01~test_image-1.x86_64.rpm)
# beside TEST-IMAGE.txt. Each Linux program is also packaged for Debian
# (scripts/package/package-deb.sh, kr52t7q-fw_2.01-1_amd64.deb and _arm64.deb) and
# as an RPM package (scripts/package/package-rpm.sh, kr52t7q-fw-2.01-1.x86_64.rpm
# and .aarch64.rpm).
# UPDATER_DIST names another output folder inside this checkout's build/ or dist/
# (scripts/bench.sh uses one of its own); any other place is refused.
#
# dist/BUILDINFO names the commit, SOURCE_DATE_EPOCH, the firmware file's SHA-256
# and the exact versions of the toolchain's packages, so that anyone can set up
# the same tools and rebuild.
#
# Signing: with UPDATER_SIGN_PKCS12 (a PKCS#12 file holding the code-signing
# key and certificate) and UPDATER_SIGN_PASSWORD_FILE (a file holding its
# password), the Windows programs are signed with Authenticode (SHA-256) by
# scripts/release/sign.sh and their signatures verified before SHA256SUMS is written.
# The key file and password are checked before anything is built.
# UPDATER_SIGN_TIMESTAMP_URL, if set, names an RFC 3161 time-stamp server;
# UPDATER_SIGN_URL, if set, the URL the signature gives for the program.
# Without them the programs stay unsigned and the script says so.
#
# With UPDATER_OPENPGP_KEY (an OpenPGP secret key file) and
# UPDATER_OPENPGP_PASSPHRASE_FILE (a file holding its passphrase), SHA256SUMS is
# signed (SHA256SUMS.asc, scripts/release/sign-checksums.sh) beside the public key
# (VORN-release-key.asc), and dist/apt is written: a flat apt repository of the
# Debian packages signed with the same key (scripts/release/apt-repository.sh), whose
# Release expires UPDATER_APT_VALID_DAYS days (default 90) after it is made. The
# key, passphrase and days are checked before anything is built. Without the key
# neither is written.
#
# --check-reproducible makes the same refusals, then has
# scripts/release/check_reproducible.sh build the same source twice more in other folders
# with a minimal environment and compare the programs with those in dist/ (a
# signed release less its signatures). It signs nothing; the OpenPGP signatures in
# dist/ are verified instead.
#
# Other release steps live in scripts of their own that this one calls, in
# scripts/release/ and scripts/package/; the settings every step shares
# (SOURCE_DATE_EPOCH among them) and the names of the programs are in
# scripts/release/release_common.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$(pwd -P)"

# shellcheck source=scripts/release/release_common.sh
source scripts/release/release_common.sh
umask 022

usage="usage: release.sh [--check-reproducible] [--allow-dirty] [firmware.bin]"
check=0
allow_dirty=0
image_arg=""
while [ $# -gt 0 ]; do
  case "$1" in
    --check-reproducible) check=1 ;;
    --allow-dirty) allow_dirty=1 ;;
    --)
      shift
      [ $# -le 1 ] || fail "$usage"
      image_arg="${1:-}"
      break
      ;;
    -*) fail "unknown option $1; $usage" ;;
    *)
      [ -z "$image_arg" ] || fail "one firmware file at most; $usage"
      image_arg="$1"
      ;;
  esac
  shift
done

# --- Everything that can refuse the release does so before anything is removed
# or built.

# The output folder is removed and written again: only inside this checkout.
dist="${UPDATER_DIST:-dist}"
dist_abs="$(realpath -m -- "$dist")"
case "$dist_abs/" in
  "$repo/dist/"* | "$repo/build/"?*) ;;
  *) fail "UPDATER_DIST=$dist ($dist_abs) is not inside $repo/dist or $repo/build/: nothing was removed or built" ;;
esac
dist="$dist_abs"

image=""
if [ -n "$image_arg" ]; then
  [ -f "$image_arg" ] || fail "no firmware file $image_arg"
  image="$(realpath -- "$image_arg")"
  size="$(stat -c %s "$image")"
  if [ "$size" != 2097152 ]; then
    fail "$image is $size bytes; the firmware image must be exactly 2097152 bytes"
  fi
  marked=0
  python3 res/make_test_image.py --is-marked "$image" || marked=$?
  case "$marked" in
    0) fail "$image is one of this project's generated test images (it carries their marker), not the drive's firmware: refused. Without a firmware file, release.sh makes a trial release." ;;
    1) ;;
    *) fail "cannot read $image" ;;
  esac
fi

# The source: the commit, or with --allow-dirty the tracked files as they are.
git rev-parse --verify -q HEAD >/dev/null 2>&1 ||
  fail "$repo is not a git checkout with a commit: a release is built from a commit"
commit="$(git rev-parse HEAD)"
changes="$(git status --porcelain --untracked-files=no)"
source_rev="$commit"
dirty=0
if [ -n "$changes" ]; then
  if [ "$allow_dirty" = 0 ]; then
    printf '%s\n' "$changes" | head -n 20 >&2
    fail "the checkout has uncommitted changes (above): a release is built from the commit only. Commit or stash them first, or build them with --allow-dirty (dist/ then says so)."
  fi
  dirty=1
  # A commit object of the tracked files as they are; no branch, stash or file changes.
  source_rev="$(git stash create "release --allow-dirty")"
  [ -n "$source_rev" ] || source_rev="$commit"
fi
tree="$(git rev-parse "$source_rev^{tree}")"

image_sha=""
[ -z "$image" ] || image_sha="$(sha256sum "$image" | cut -d' ' -f1)"

# The programs release_build.sh makes, and their names in dist/.
trial=1
[ -z "$image" ] || trial=0
mapfile -t built_programs < <(release_programs "$trial")
msi_options=()
[ "$trial" = 0 ] || msi_options=(--test-image)

if [ "$check" = 1 ]; then
  for built in "${built_programs[@]}"; do
    [ -f "$dist/$(shipped_name "$built" "$trial")" ] ||
      fail "--check-reproducible compares fresh builds with the release in $dist, which holds no $(shipped_name "$built" "$trial"): run bash scripts/release.sh${image:+ $image_arg} first"
  done
  [ -f "$dist/BUILDINFO" ] || fail "$dist holds no BUILDINFO: run bash scripts/release.sh${image:+ $image_arg} first"
  for built in $(bash scripts/package/package-msi.sh --name --arch x64 "${msi_options[@]}") \
    $(bash scripts/package/package-msi.sh --name --arch x86 "${msi_options[@]}"); do
    [ -f "$dist/$built" ] || fail "$dist holds no $built: run bash scripts/release.sh${image:+ $image_arg} first"
  done
  if [ -n "${UPDATER_SIGN_PKCS12:-}${UPDATER_SIGN_PASSWORD_FILE:-}${UPDATER_SIGN_TIMESTAMP_URL:-}${UPDATER_SIGN_URL:-}${UPDATER_OPENPGP_KEY:-}${UPDATER_OPENPGP_PASSPHRASE_FILE:-}" ]; then
    note "note: --check-reproducible signs nothing; the signing settings are not used"
  fi
else
  # A signing setting given alone, an unreadable key file or a wrong password is a
  # mistake: say so now rather than after both builds.
  sign=0
  if [ -n "${UPDATER_SIGN_PKCS12:-}${UPDATER_SIGN_PASSWORD_FILE:-}${UPDATER_SIGN_TIMESTAMP_URL:-}${UPDATER_SIGN_URL:-}" ]; then
    bash scripts/release/sign.sh --check
    sign=1
  fi
  openpgp=0
  if [ -n "${UPDATER_OPENPGP_KEY:-}${UPDATER_OPENPGP_PASSPHRASE_FILE:-}" ]; then
    bash scripts/release/sign-checksums.sh --check
    bash scripts/release/apt-repository.sh --check
    openpgp=1
  fi
fi
if [ "$dirty" = 1 ]; then
  note "building the checkout WITH UNCOMMITTED CHANGES (--allow-dirty): not the commit $commit"
fi

if [ "$check" = 1 ]; then
  exec bash scripts/release/check_reproducible.sh "$dist" "$source_rev" ${image:+"$image"}
fi

# --- The release.

programs=()
for built in "${built_programs[@]}"; do programs+=("$(shipped_name "$built" "$trial")"); done

rm -rf "$dist"
mkdir -p "$dist" build
work="$(mktemp -d "$repo/build/fresh-release.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fresh_source "$work" "$source_rev" "$image" "$image_sha"
note "building $commit in $work/src..."
bash "$work/src/scripts/release/release_build.sh" "$work/build" "$work/out" ${image:+"$work/firmware.bin"}
for built in "${built_programs[@]}"; do
  cp "$work/out/$built" "$dist/$(shipped_name "$built" "$trial")"
done

if [ "$sign" = 1 ]; then
  # Authenticode signs the Windows programs; the Linux programs have no such signature.
  windows_programs=()
  for exe in "${programs[@]}"; do
    if [[ "$exe" == *.exe ]]; then windows_programs+=("$dist/$exe"); fi
  done
  bash scripts/release/sign.sh "${windows_programs[@]}"
else
  echo "release: the programs are NOT signed (set UPDATER_SIGN_PKCS12 and UPDATER_SIGN_PASSWORD_FILE to sign them)"
fi

# Each program carries, as its firmware image (resource 109), exactly the file it
# was given; a trial release the generated test image, marked as such.
expected="$image"
if [ -z "$image" ]; then
  expected="$work/test-image.bin"
  python3 "$work/src/res/make_test_image.py" "$expected"
  python3 "$work/src/res/make_test_image.py" --is-marked "$expected" ||
    fail "the generated test image carries no marker"
fi
for exe in "${programs[@]}"; do
  if [[ "$exe" == *.deb || "$exe" == *.rpm ]]; then
    continue # hold the Linux programs as dist/ has them (package_test.sh, rpm_test.sh check that)
  elif [[ "$exe" == *.exe ]]; then
    winbin pe_resources extract "$dist/$exe" 109 "$work/resource109.bin"
    if ! cmp -s "$work/resource109.bin" "$expected"; then
      fail "$dist/$exe does not carry ${image:-the generated test image} byte for byte as its firmware image (resource 109)"
    fi
  # A Linux program holds the image whole between two symbols of its own.
  elif ! python3 -c 'import sys; sys.exit(open(sys.argv[2], "rb").read() not in open(sys.argv[1], "rb").read())' \
    "$dist/$exe" "$expected"; then
    fail "$dist/$exe does not carry ${image:-the generated test image} byte for byte as its firmware image"
  fi
done
note "every program carries ${image:-the generated test image} byte for byte as its firmware image"

# The Windows Installer packages of the Windows programs as shipped (signed, when
# they are), signed like them, then read back (scripts/package/package-msi.sh).
mapfile -t msis < <(bash "$work/src/scripts/package/package-msi.sh" --dist "$dist" "${msi_options[@]}")
[ "$sign" = 0 ] || bash scripts/release/sign.sh "${msis[@]/#/$dist/}"
bash "$work/src/scripts/package/package-msi.sh" --dist "$dist" --check "${msi_options[@]}"
programs+=("${msis[@]}")

# How the programs were built: the source, the firmware, and the exact packages of
# the tools the build used.
tool_paths() {
  local arch var
  for arch in x64 x86 linux linux-aarch64; do
    # UPDATER_LIBCRYPTO_STATIC: OpenSSL's libcrypto.a, linked into the Linux programs
    # (for aarch64 the arm64 one of Debian's multiarch, libssl-dev:arm64).
    for var in CMAKE_COMMAND CMAKE_MAKE_PROGRAM CMAKE_AR CMAKE_RANLIB CMAKE_LINKER _Python3_EXECUTABLE \
      UPDATER_LIBCRYPTO_STATIC; do
      sed -n "s/^$var:[A-Z]*=//p" "$work/build/$arch/CMakeCache.txt"
    done
    # The Linux build has no resource compiler.
    sed -n 's/^set(CMAKE_\(C\|CXX\|RC\)_COMPILER "\(.*\)")$/\2/p' \
      "$work/build/$arch"/CMakeFiles/*/CMake{C,CXX,RC}Compiler.cmake 2>/dev/null || true
  done
  command -v x86_64-w64-mingw32-strip i686-w64-mingw32-strip x86_64-w64-mingw32-objdump \
    i686-w64-mingw32-objdump strip aarch64-linux-gnu-strip objdump readelf python3 wixl msiinfo || true
  # wixl's cabinet and database writers.
  realpath /usr/lib/x86_64-linux-gnu/libmsi.so.0 /usr/lib/x86_64-linux-gnu/libgcab-1.0.so.0 2>/dev/null || true
}
write_buildinfo() {
  echo "VORN ODD FW Updater for KR-52T7Q-X: how the programs in this folder were built."
  echo "Rebuild: check out the commit, set up the packages below (Debian 12), run"
  echo "bash scripts/release.sh${image:+ <the firmware file>} and compare SHA256SUMS."
  echo
  echo "commit: $commit"
  echo "tree: $tree"
  if [ "$dirty" = 1 ]; then
    echo "source: the commit WITH UNCOMMITTED CHANGES (--allow-dirty); see UNCOMMITTED-CHANGES.txt"
  else
    echo "source: git archive of the commit"
  fi
  echo "SOURCE_DATE_EPOCH: $SOURCE_DATE_EPOCH"
  if [ -n "$image" ]; then
    echo "firmware: $(basename "$image"), $(stat -c %s "$image") bytes"
    echo "firmware sha256: $image_sha"
  else
    echo "firmware: the generated test image (trial release: never for a real drive)"
    echo "firmware sha256: generated test image"
  fi
  echo "MSI packages: made by wixl from the Windows programs as shipped here. wixl writes the"
  echo "  build's time and a random package code into the summary and each file's time into the"
  echo "  cabinet: the files get SOURCE_DATE_EPOCH as their time, and scripts/winbin/msi_file.py sets the"
  echo "  summary's times to it and the package code to one that follows from the rest of the file."
  echo
  echo "packages:"
  local packages=() paths=() reals=() path real package line i
  if command -v dpkg-query >/dev/null; then
    while read -r path; do
      [[ "$path" == /* ]] || path="$(command -v "$path" || true)"
      [ -n "$path" ] || continue
      paths+=("$path")
      reals+=("$(realpath -- "$path")")
    done < <(tool_paths | sort -u)
    # One dpkg -S for all the files (it reads the whole file database each time it
    # runs): the package of each is the first it names ("package[:arch][, ...]:
    # file"), with its architecture where dpkg gives one (libssl-dev:amd64 and
    # libssl-dev:arm64 are two packages, each with its own version).
    local -A owner=()
    while IFS= read -r line; do
      real="${line#*: }"
      package="${line%%: /*}"
      [ -n "${owner[$real]+set}" ] || owner[$real]="${package%%,*}"
    done < <(dpkg -S "${reals[@]}" 2>/dev/null || true)
    for i in "${!paths[@]}"; do
      path="${paths[$i]}"
      package="${owner[${reals[$i]}]:-}"
      if [ -n "$package" ]; then
        packages+=("$package")
      else
        echo "  (not from a package) $path: $("$path" --version 2>&1 | head -n1)"
      fi
    done
    # The compilers' runtime, headers and import libraries end up in the programs
    # too: mingw-w64's, and the aarch64 cross compiler's C library and runtime.
    while read -r package; do
      packages+=("$package")
    done < <(dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' '*mingw-w64*' '*-arm64-cross' 2>/dev/null |
      awk '$1 == "ii" { print $2 }')
    printf '%s\n' "${packages[@]}" | sort -u | while read -r package; do
      echo "  $package $(dpkg-query -W -f '${Version}' "$package")"
    done
  else
    echo "  unknown (no dpkg on this machine); tools:"
    tool_paths | sort -u | while read -r path; do
      echo "  $path: $("$path" --version 2>&1 | head -n1)"
    done
  fi
}
write_buildinfo >"$dist/BUILDINFO"

if [ "$dirty" = 1 ]; then
  {
    echo "These programs were built with --allow-dirty from the checkout of $commit"
    echo "WITH THE UNCOMMITTED CHANGES below: no commit reproduces them."
    echo
    printf '%s\n' "$changes"
  } >"$dist/UNCOMMITTED-CHANGES.txt"
fi

if [ -z "$image" ]; then
  cat >"$dist/TEST-IMAGE.txt" <<'EOF'
These programs embed the generated test image, not the drive's firmware: a trial
release. They check a drive but never flash it; the Debian and RPM packages' versions say
test-image. Build the release with the firmware file:
    bash scripts/release.sh firmware.bin
EOF
  note "a trial release with the generated test image (see $dist/TEST-IMAGE.txt)"
fi

# The checksums are of the files as shipped: signed, when they are.
(cd "$dist" && sha256sum "${programs[@]}" >SHA256SUMS)
if [ "$openpgp" = 1 ]; then
  bash scripts/release/sign-checksums.sh "$dist"
  bash scripts/release/apt-repository.sh "$dist"
else
  echo "release: SHA256SUMS is NOT signed and no apt repository is written (set UPDATER_OPENPGP_KEY and UPDATER_OPENPGP_PASSPHRASE_FILE for both)"
fi

# The Windows package manager's manifests of the MSI packages just built.
python3 "$work/src/scripts/release/winget-manifests.py" "$dist" "${msis[@]}"

echo "release: $dist/"
ls -l "$dist"
