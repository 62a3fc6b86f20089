#!/usr/bin/env bash
# Signs a release's checksum list with the release's OpenPGP key
# (scripts/release/openpgp_key.sh: UPDATER_OPENPGP_KEY and UPDATER_OPENPGP_PASSPHRASE_FILE):
# DIST/SHA256SUMS.asc, a detached armored signature of DIST/SHA256SUMS, and the
# public key beside it as DIST/VORN-release-key.asc. Both are checked before the
# script ends: the signature verifies with that public key alone.
#
#   bash scripts/release/sign-checksums.sh --check     # the settings, the key and its passphrase
#   bash scripts/release/sign-checksums.sh DIST        # signs DIST/SHA256SUMS
#   bash scripts/release/sign-checksums.sh --verify DIST
#
# --verify needs no secret key: the checksums match DIST's files and the
# signature verifies with DIST/VORN-release-key.asc (whose fingerprint it prints,
# to be compared with the one VORN publishes). scripts/release.sh runs --check
# before it builds anything, signs after SHA256SUMS is written, and verifies in
# --check-reproducible, where a signature is checked rather than compared.
set -euo pipefail
script_name="sign-checksums"
# shellcheck source=scripts/lib/common.sh
source "$(dirname "$0")/../lib/common.sh"
# shellcheck source=scripts/release/openpgp_key.sh
source "$scripts_dir/release/openpgp_key.sh"

key_name=VORN-release-key.asc

verify() {
  local dist="$1"
  [ -f "$dist/SHA256SUMS" ] || fail "no $dist/SHA256SUMS"
  (cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "$dist/SHA256SUMS does not match the files in $dist"
  if [ ! -f "$dist/SHA256SUMS.asc" ] || [ ! -f "$dist/$key_name" ]; then
    fail "$dist holds no SHA256SUMS.asc or no $key_name"
  fi
  openpgp_verify "$dist/$key_name" "$dist/SHA256SUMS.asc" "$dist/SHA256SUMS" ||
    fail "$dist/SHA256SUMS.asc does not verify with $dist/$key_name"
  echo "sign-checksums: $dist/SHA256SUMS matches the files and its signature verifies with the key $(key_fingerprint "$dist/$key_name")"
}

# key_fingerprint PUBLIC_KEY_FILE: the primary key's fingerprint.
key_fingerprint() {
  openpgp_scratch_gpg --with-colons --import-options show-only --import "$1" 2>/dev/null |
    awk -F: '$1 == "pub" { getline; print $10; exit }'
}

case "${1:-}" in
  --verify)
    [ $# = 2 ] || fail "usage: sign-checksums.sh --verify DIST"
    verify "$2"
    exit 0
    ;;
  --check)
    trap openpgp_close EXIT
    openpgp_open sign-checksums || exit 1
    echo "sign-checksums: the OpenPGP key $(openpgp_key_id) signs with the passphrase given" >&2
    exit 0
    ;;
  -* | "") fail "usage: sign-checksums.sh --check | DIST | --verify DIST" ;;
esac
dist="$1"
[ -f "$dist/SHA256SUMS" ] || fail "no $dist/SHA256SUMS to sign"

trap openpgp_close EXIT
openpgp_open sign-checksums || exit 1
openpgp_sign "$dist/SHA256SUMS" "$dist/SHA256SUMS.asc" || fail "signing $dist/SHA256SUMS failed"
# The public key alone, without other signatures on it.
openpgp_gpg --armor --export-options export-minimal --export "$(openpgp_key_id)" >"$dist/$key_name"
openpgp_close
verify "$dist"
