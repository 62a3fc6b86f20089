#!/usr/bin/env bash
# Makes DIST/apt, a flat apt repository of the release's Debian packages (amd64
# and arm64: apt picks the computer's own), signed with the release's OpenPGP key (scripts/release/openpgp_key.sh: UPDATER_OPENPGP_KEY and
# UPDATER_OPENPGP_PASSPHRASE_FILE): the packages, Packages (apt-ftparchive),
# Release, InRelease (Release clear-signed) and Release.gpg (detached), and the
# public key as an apt keyring, VORN-archive-keyring.gpg. Computers use it with
#
#   deb [signed-by=/usr/share/keyrings/VORN-archive-keyring.gpg] https://HOST/PATH/apt ./
#
#   bash scripts/release/apt-repository.sh DIST
#   bash scripts/release/apt-repository.sh --check          # only checks UPDATER_APT_VALID_DAYS
#   bash scripts/release/apt-repository.sh --verify DIST
#
# Release carries a Valid-Until UPDATER_APT_VALID_DAYS days (default 90, at most
# 3650) after its Date: apt refuses the repository after that ("is expired"), so
# that a mirror cannot serve an old signed index for ever. Make and sign the
# repository again before then (this script with DIST and the key), and
# publish the new Release, InRelease and Release.gpg.
#
# --verify needs no secret key: InRelease and Release.gpg verify with the keyring
# in DIST/apt, Release has a Valid-Until after its Date, Packages lists each
# package with its size and checksum, and each package is DIST's, byte for byte.
# scripts/release.sh checks the setting before it builds anything, makes the
# repository after SHA256SUMS and verifies it in --check-reproducible.
set -euo pipefail
script_name="apt-repository"
# shellcheck source=scripts/lib/common.sh
source "$(dirname "$0")/../lib/common.sh"
# shellcheck source=scripts/release/openpgp_key.sh
source "$scripts_dir/release/openpgp_key.sh"

keyring=VORN-archive-keyring.gpg
valid_days="${UPDATER_APT_VALID_DAYS:-90}"

check_valid_days() {
  if ! [[ "$valid_days" =~ ^[1-9][0-9]{0,3}$ ]] || [ "$valid_days" -gt 3650 ]; then
    fail "UPDATER_APT_VALID_DAYS must be a whole number of days from 1 to 3650, not '$valid_days'"
  fi
}

# the_packages DIST: debs, the Debian packages of kr52t7q-fw in DIST, at most one
# for each architecture (a release has both: tests/deploy/package_test.sh checks
# that, and --verify that the repository holds every one DIST holds).
the_packages() {
  local found arch
  debs=()
  for arch in amd64 arm64; do
    mapfile -t found < <(cd "$1" && ls kr52t7q-fw_*_"$arch".deb 2>/dev/null)
    [ ${#found[@]} -le 1 ] || fail "$1 holds ${#found[@]} kr52t7q-fw packages for $arch, expected one"
    debs+=("${found[@]}")
  done
  [ ${#debs[@]} != 0 ] || fail "$1 holds no kr52t7q-fw package for amd64 or arm64"
}

verify() {
  local dist="$1" repo="$1/apt" deb
  the_packages "$dist"
  for file in "${debs[@]}" Packages Release InRelease Release.gpg "$keyring"; do
    [ -f "$repo/$file" ] || fail "$repo holds no $file"
  done
  for deb in "${debs[@]}"; do
    cmp -s "$dist/$deb" "$repo/$deb" || fail "$repo/$deb is not $dist/$deb"
  done
  gpgv --keyring "$(realpath "$repo/$keyring")" "$repo/InRelease" 2>/dev/null ||
    fail "$repo/InRelease does not verify with $repo/$keyring"
  gpgv --keyring "$(realpath "$repo/$keyring")" "$repo/Release.gpg" "$repo/Release" 2>/dev/null ||
    fail "$repo/Release.gpg does not verify with $repo/$keyring"
  # InRelease says what Release says, and Release holds Packages' checksum.
  openpgp_scratch_gpg --quiet --decrypt --skip-verify "$repo/InRelease" 2>/dev/null | cmp -s - "$repo/Release" ||
    fail "$repo/InRelease and Release differ"
  grep -qE "^ $(sha256sum "$repo/Packages" | cut -d' ' -f1) +$(stat -c %s "$repo/Packages") Packages\$" "$repo/Release" ||
    fail "$repo/Release does not list Packages with its SHA-256"
  # A Valid-Until after the Date (one that cannot be read counts as none).
  local until made_s until_s
  until="$(sed -n 's/^Valid-Until: //p' "$repo/Release")"
  made_s="$(date -u -d "$(sed -n 's/^Date: //p' "$repo/Release")" +%s 2>/dev/null)" || made_s=0
  until_s="$(date -u -d "$until" +%s 2>/dev/null)" || until_s=0
  if [ -z "$until" ] || [ "$until_s" -le "$made_s" ]; then
    fail "$repo/Release has no Valid-Until after its Date"
  fi
  # Each package's own entry (a paragraph of Packages) gives its file, size and SHA-256.
  for deb in "${debs[@]}"; do
    if ! awk -v RS= -v file="Filename: ./$deb" -v size="Size: $(stat -c %s "$repo/$deb")" \
      -v sha="SHA256: $(sha256sum "$repo/$deb" | cut -d' ' -f1)" \
      'index($0 "\n", file "\n") && index($0 "\n", size "\n") && index($0 "\n", sha "\n") { found = 1 }
       END { exit !found }' "$repo/Packages"; then
      fail "$repo/Packages does not list $deb with its size and SHA-256"
    fi
  done
  echo "apt-repository: $repo is signed (InRelease, Release.gpg) with its keyring and lists ${debs[*]}; valid until $until"
}

case "${1:-}" in
  --verify)
    [ $# = 2 ] || fail "usage: apt-repository.sh --verify DIST"
    verify "$2"
    exit 0
    ;;
  --check)
    check_valid_days
    exit 0
    ;;
  -* | "") fail "usage: apt-repository.sh DIST | --check | --verify DIST" ;;
esac
dist="$1"
check_valid_days
the_packages "$dist"

trap openpgp_close EXIT
openpgp_open apt-repository || exit 1

repo="$dist/apt"
rm -rf "$repo"
mkdir -p "$repo"
for deb in "${debs[@]}"; do cp "$dist/$deb" "$repo/$deb"; done
# Release is written elsewhere first, or it would list itself. Its Date is when
# the repository was made, which apt compares with the Release it saw before: the
# one file of the release that is not the same at every build (it is verified,
# not compared, by --check-reproducible). Valid-Until is valid_days after that
# Date, from the same reading of the clock (apt-ftparchive's ValidTime): not
# from SOURCE_DATE_EPOCH, whose fixed moment is long past, so that a release
# made today is valid for valid_days from today.
release_file="$(mktemp)"
(
  cd "$repo"
  apt-ftparchive packages . >Packages
  apt-ftparchive \
    -o APT::FTPArchive::Release::Origin=VORN \
    -o APT::FTPArchive::Release::Label=kr52t7q-fw \
    -o "APT::FTPArchive::Release::Description=VORN KR-52T7Q-X firmware tools" \
    -o "APT::FTPArchive::Release::ValidTime=$((valid_days * 86400))" \
    release . >"$release_file"
)
install -m 0644 "$release_file" "$repo/Release"
rm -f "$release_file"
openpgp_sign "$repo/Release" "$repo/InRelease" --clearsign || fail "signing $repo/Release failed"
openpgp_sign "$repo/Release" "$repo/Release.gpg" || fail "signing $repo/Release failed"
# apt's signed-by wants a keyring of the public key, not armored.
openpgp_gpg --export-options export-minimal --export "$(openpgp_key_id)" >"$repo/$keyring"
openpgp_close
verify "$dist"
