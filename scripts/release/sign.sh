#!/usr/bin/env bash
# Signs Windows programs in place with Authenticode (SHA-256), then verifies
# each signature. The key and certificate come from a PKCS#12 file and its
# password from a file, which only the signing tools read: the password never
# stands on a command line, in the output or in any file this script writes.
#
#   UPDATER_SIGN_PKCS12=code-signing.p12 UPDATER_SIGN_PASSWORD_FILE=password.txt \
#     bash scripts/release/sign.sh program.exe...
#   bash scripts/release/sign.sh --check      # only checks the settings, the key file and password
#
# UPDATER_SIGN_TIMESTAMP_URL, if set, names an RFC 3161 time-stamp server whose
# time stamp keeps the signature valid after the certificate expires; without
# it no server is asked. UPDATER_SIGN_URL, if set, is the URL the signature gives
# for the program (where it comes from). scripts/release.sh checks the settings
# before it builds anything, then calls this for both programs.
set -euo pipefail
script_name="sign"
# shellcheck source=scripts/lib/common.sh
source "$(dirname "$0")/../lib/common.sh"
root="$source_root"

p12="${UPDATER_SIGN_PKCS12:-}"
password_file="${UPDATER_SIGN_PASSWORD_FILE:-}"
timestamp_url="${UPDATER_SIGN_TIMESTAMP_URL:-}"
program_url="${UPDATER_SIGN_URL:-}"


if [ -z "$p12" ] || [ -z "$password_file" ]; then
  fail "set both UPDATER_SIGN_PKCS12 (the PKCS#12 file) and UPDATER_SIGN_PASSWORD_FILE (a file holding its password)"
fi
{ [ -f "$p12" ] && [ -r "$p12" ]; } || fail "cannot read the PKCS#12 file $p12"
{ [ -f "$password_file" ] && [ -r "$password_file" ]; } || fail "cannot read the password file $password_file"
if [ -n "$timestamp_url" ] && [[ "$timestamp_url" != http://* && "$timestamp_url" != https://* ]]; then
  fail "UPDATER_SIGN_TIMESTAMP_URL must be an http:// or https:// URL"
fi
if [ -n "$program_url" ] && ! [[ "$program_url" =~ ^https?://[^[:space:]]+$ ]]; then
  fail "UPDATER_SIGN_URL must be an http:// or https:// URL without spaces"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The password opens the PKCS#12 file, or nothing is signed. The certificates it
# holds are kept for verifying the signatures below.
if ! openssl pkcs12 -in "$p12" -passin "file:$password_file" -nokeys -out "$work/ca.pem" \
  2>"$work/openssl.log"; then
  # OpenSSL takes the password file's first line as it stands, less its line feed: a
  # carriage return or a space at its end is part of the password.
  cat "$work/openssl.log" >&2
  case "$(head -n 1 "$password_file" | tr -d '\n' | tail -c 1 | od -An -tx1 | tr -d ' \n')" in
    0d) fail "the password in $password_file ends with a carriage return (the file has Windows line endings): the signing tools take it as part of the password, which then does not open $p12. Save the file with the password alone on its line." ;;
    20 | 09) fail "the password in $password_file ends with a space or tab, which the signing tools take as part of the password: it does not open $p12. Remove it, unless it belongs to the password." ;;
  esac
  fail "cannot read $p12 with the password in $password_file (wrong password, or not a PKCS#12 file)"
fi
if [ "${1:-}" = --check ]; then
  exit 0
fi
[ $# -gt 0 ] || fail "name the programs to sign"

# The signature names the product and its version, as the dialog's caption does.
name="VORN ODD FW Updater for KR-52T7Q-X"
version="$(project_version)"
[ -n "$version" ] || fail "no project version in $root/CMakeLists.txt"

# Verification trusts the certificates in the PKCS#12 file (a self-signed one is
# its own root) and the system's roots (a certificate bought from a CA).
if [ -r /etc/ssl/certs/ca-certificates.crt ]; then
  cat /etc/ssl/certs/ca-certificates.crt >>"$work/ca.pem"
fi

sign_args=(sign -pkcs12 "$p12" -readpass "$password_file" -h sha256 -n "$name $version")
if [ -n "$timestamp_url" ]; then
  sign_args+=(-ts "$timestamp_url")
fi
if [ -n "$program_url" ]; then
  sign_args+=(-i "$program_url")
fi

for exe in "$@"; do
  [ -f "$exe" ] || fail "no program $exe"
  rm -f "$work/signed.exe"
  if ! osslsigncode "${sign_args[@]}" -in "$exe" -out "$work/signed.exe" >"$work/sign.log" 2>&1; then
    cat "$work/sign.log" >&2
    fail "signing $exe failed"
  fi
  if ! osslsigncode verify -in "$work/signed.exe" -CAfile "$work/ca.pem" >"$work/verify.log" 2>&1 ||
    ! grep -q '^Signature verification: ok' "$work/verify.log"; then
    cat "$work/verify.log" >&2
    fail "the signature of $exe does not verify"
  fi
  # Copying over the program keeps its mode.
  cp "$work/signed.exe" "$exe"
  echo "sign: $exe signed ($name $version${program_url:+, $program_url}, SHA-256${timestamp_url:+, time-stamped}) and verified"
done
