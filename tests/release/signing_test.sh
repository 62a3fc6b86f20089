#!/usr/bin/env bash
# The signed release, with a throwaway self-signed code-signing certificate and a
# throwaway OpenPGP key made here: scripts/release.sh signs and verifies both
# programs, with the program URL given, then the MSI packages made of the signed
# programs, and checksums the signed files; a signed package is, stream by stream
# less its signature, the package made again from the same programs (what
# --check-reproducible compares); the signature covers every byte that matters;
# without a certificate the programs are the same bytes unsigned; SHA256SUMS.asc
# verifies with gpg --verify and the public key beside it, and fails with one
# byte of SHA256SUMS changed; dist/apt is
# a signed apt repository that apt accepts and installs from
# (tests/deploy/apt_test.sh), its Release valid until 90 days after its Date (the
# default); without a key neither is written; a wrong or half-given setting
# fails the release, a wrong password or passphrase, or a number of days for the
# Release that is no number, before anything is built; the password and the
# passphrase show up nowhere but in their own files, and gpg's private home
# folders are gone afterwards.
#
#   bash tests/release/signing_test.sh
#
# With UPDATER_KEEP_TRIAL_RELEASE=DIR the unsigned release (a trial release, as
# scripts/release.sh makes one without signing settings) is moved to DIR when every
# check passed (CI checks its packages and its reproducibility); UPDATER_RELEASE_URL
# reaches the releases, for their winget manifests.
#
# Each release builds afresh (trial releases, --allow-dirty so that the test also
# runs on a checkout with changes), into folders under build/signing-test/.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
repo="$PWD"

tmp="$(mktemp -d)"
out="$repo/build/signing-test"
rm -rf "$out"
trap 'rm -rf "$tmp" "$out"' EXIT
umask 077

passed=0
failed=0
pass() {
  echo "ok: $*"
  passed=$((passed + 1))
}
fail() {
  echo "FAILED: $*" >&2
  failed=$((failed + 1))
}

# The certificate, its key and the password live in the temp folder only.
if ! openssl rand -hex 16 >"$tmp/password" ||
  ! openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj "/CN=Updater signing test" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
    -keyout "$tmp/key.pem" -out "$tmp/cert.pem" 2>/dev/null ||
  ! openssl pkcs12 -export -inkey "$tmp/key.pem" -in "$tmp/cert.pem" \
    -passout "file:$tmp/password" -out "$tmp/signing.p12"; then
  echo "signing: could not make the test certificate" >&2
  exit 1
fi
password="$(cat "$tmp/password")"
echo wrong-password >"$tmp/wrong-password"

# The OpenPGP key: one for the release, and another to make a file of two keys.
openpgp_key() {
  local home="$tmp/gpg-$1"
  mkdir -m 700 "$home"
  gpg --homedir "$home" --batch --pinentry-mode loopback --passphrase-file "$tmp/passphrase" \
    --quick-gen-key "VORN release signing test $1 <release-test@vorn.invalid>" ed25519 sign 2d 2>/dev/null &&
    gpg --homedir "$home" --batch --pinentry-mode loopback --passphrase-file "$tmp/passphrase" \
      --armor --export-secret-keys >"$tmp/openpgp-$1.asc" &&
    gpg --homedir "$home" --batch --with-colons --list-secret-keys 2>/dev/null |
    awk -F: '$1 == "fpr" { print $10; exit }' >"$tmp/openpgp-$1.fpr"
  gpgconf --homedir "$home" --kill gpg-agent
  rm -rf "$home"
  [ -s "$tmp/openpgp-$1.fpr" ]
}
if ! openssl rand -hex 16 >"$tmp/passphrase" || ! openpgp_key release || ! openpgp_key other; then
  echo "signing: could not make the test OpenPGP keys" >&2
  exit 1
fi
passphrase="$(cat "$tmp/passphrase")"
fingerprint="$(cat "$tmp/openpgp-release.fpr")"
cat "$tmp/openpgp-release.asc" "$tmp/openpgp-other.asc" >"$tmp/openpgp-two.asc"

# Stand-ins for the signing tools that note each command line, so the test can
# show the password never stands on one (where ps would show it).
mkdir "$tmp/bin"
for tool in osslsigncode openssl gpg; do
  real="$(command -v "$tool")"
  printf '#!/bin/sh\nprintf "%%s\\n" "%s $*" >>"%s"\nexec "%s" "$@"\n' \
    "$tool" "$tmp/argv.log" "$real" >"$tmp/bin/$tool"
  chmod +x "$tmp/bin/$tool"
done
: >"$tmp/argv.log"
mkdir -p "$tmp/out" "$out"

# The releases here build the same source, each from its own fresh copy: a compiler
# cache of this test's own lets the later ones take the first one's object files
# (a hit needs the same compiler, options and preprocessed source; the folders drop
# out of the options, as -ffile-prefix-map drops them out of the objects, once they
# are made relative to build/). Every release still configures, links, strips,
# checks and packages its own programs; that fresh builds in other folders give the
# same bytes is what release.sh --check-reproducible shows, without a cache.
cache_env=()
if command -v ccache >/dev/null; then
  cache_env=(CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
    CCACHE_DIR="$out/ccache" CCACHE_TEMPDIR="$out/ccache/tmp" CCACHE_BASEDIR="$repo/build"
    CCACHE_CONFIGPATH="$out/ccache.conf")
else
  echo "signing: no ccache: every release compiles everything"
fi

# release NAME [VAR=value...]: a release into $out/NAME with only the given signing
# settings; its output goes to $tmp/out/NAME.log, its exit code to $rc.
release() {
  local name="$1"
  shift
  mkdir -p "$tmp/tmpdir/$name"
  env -u UPDATER_SIGN_PKCS12 -u UPDATER_SIGN_PASSWORD_FILE -u UPDATER_SIGN_TIMESTAMP_URL \
    -u UPDATER_SIGN_URL -u UPDATER_OPENPGP_KEY -u UPDATER_OPENPGP_PASSPHRASE_FILE -u UPDATER_APT_VALID_DAYS \
    PATH="$tmp/bin:$PATH" TMPDIR="$tmp/tmpdir/$name" UPDATER_DIST="$out/$name" "${cache_env[@]}" "$@" \
    bash scripts/release.sh --allow-dirty >"$tmp/out/$name.log" 2>&1
  rc=$?
}
# gpg_verify SIGNATURE FILE: gpg --verify with the release's published key alone.
gpg_verify() {
  local home="$tmp/verify-home"
  rm -rf "$home"
  mkdir -m 700 "$home"
  gpg --homedir "$home" --batch --quiet --import "$out/signed/VORN-release-key.asc" 2>/dev/null &&
    gpg --homedir "$home" --batch --status-fd 1 --verify "$1" "$2" >"$tmp/gpg-verify.status" 2>"$tmp/gpg-verify.log"
  local status=$?
  gpgconf --homedir "$home" --kill gpg-agent
  rm -rf "$home"
  return "$status"
}
verify() {
  osslsigncode verify -in "$1" -CAfile "$tmp/cert.pem" >"$tmp/verify.log" 2>&1 &&
    grep -q '^Signature verification: ok' "$tmp/verify.log"
}

# Trial releases: no firmware file is given.
programs=(updater-x64-test-image.exe updater-x86-test-image.exe kr52t7q-fw-x64-test-image.exe
  kr52t7q-fw-x86-test-image.exe)
# Shipped beside them, with no Authenticode signature of their own: the Linux
# programs for x86_64 and aarch64, each followed by its Debian and RPM packages (a
# trial release here: no firmware file), not signed either.
linux_files=()
for machine in x86_64 aarch64; do
  linux_files+=("kr52t7q-fw-linux-$machine-test-image"
    "$(bash scripts/package/package-deb.sh --name --arch "$machine" --test-image)"
    "$(bash scripts/package/package-rpm.sh --name --arch "$machine" --test-image)")
done
# The MSI packages of the Windows programs, signed like them.
msis=("$(bash scripts/package/package-msi.sh --name --arch x64 --test-image)"
  "$(bash scripts/package/package-msi.sh --name --arch x86 --test-image)")
sign_env=(UPDATER_SIGN_PKCS12="$tmp/signing.p12" UPDATER_SIGN_PASSWORD_FILE="$tmp/password")
openpgp_env=(UPDATER_OPENPGP_KEY="$tmp/openpgp-release.asc" UPDATER_OPENPGP_PASSPHRASE_FILE="$tmp/passphrase")
url=https://updates.example.invalid/vorn/kr-52t7q-x

# --- Signed release: both programs signed, verified and checksummed as shipped.
release signed "${sign_env[@]}" "${openpgp_env[@]}" UPDATER_SIGN_URL="$url"
if [ "$rc" != 0 ]; then
  cat "$tmp/out/signed.log" >&2
  fail "signed release exited with $rc"
else
  for exe in "${programs[@]}"; do
    if ! verify "$out/signed/$exe"; then
      cat "$tmp/verify.log" >&2
      fail "$exe: signature does not verify against the test certificate"
    elif ! grep -q 'Text description: VORN ODD FW Updater for KR-52T7Q-X 2.01$' "$tmp/verify.log" ||
      ! grep -q '^Message digest algorithm *: SHA256' "$tmp/verify.log"; then
      cat "$tmp/verify.log" >&2
      fail "$exe: signature lacks the product name and version or is not SHA-256"
    elif ! grep -qF "URL description: $url" "$tmp/verify.log"; then
      cat "$tmp/verify.log" >&2
      fail "$exe: signature does not give the program URL $url"
    else
      pass "$exe signed with SHA-256, naming the product, version and URL, and verified"
    fi
  done
  for msi in "${msis[@]}"; do
    if ! verify "$out/signed/$msi"; then
      cat "$tmp/verify.log" >&2
      fail "$msi: signature does not verify against the test certificate"
    elif ! grep -q 'Text description: VORN ODD FW Updater for KR-52T7Q-X 2.01$' "$tmp/verify.log"; then
      fail "$msi: signature lacks the product name and version"
    else
      pass "$msi signed and verified"
    fi
  done
  # Made again from the signed programs: the same package less its signature; made
  # from other programs (the unsigned ones), another.
  if ! bash scripts/package/package-msi.sh --dist "$out/signed" --out "$tmp/msi-again" --test-image >/dev/null 2>&1; then
    fail "the MSI packages cannot be made again from the signed release's programs"
  else
    for msi in "${msis[@]}"; do
      if PYTHONPATH=scripts python3 -m winbin.msi_file same "$out/signed/$msi" "$tmp/msi-again/$msi"; then
        pass "$msi is the package made again from the signed programs, less its signature"
      else
        fail "$msi differs from the package made again from the same programs"
      fi
    done
  fi
  if (cd "$out/signed" && sha256sum --quiet -c SHA256SUMS) &&
    [ "$(awk '{ print $2 }' "$out/signed/SHA256SUMS" | tr '\n' ' ')" = "${programs[*]} ${linux_files[*]} ${msis[*]} " ]; then
    pass "SHA256SUMS lists every program as shipped"
  else
    fail "SHA256SUMS does not match the signed programs"
  fi
  if grep -q 'NOT signed' "$tmp/out/signed.log" || grep -q -- ' -ts ' "$tmp/argv.log"; then
    fail "signed release says it is unsigned, or asked a time-stamp server none named"
  else
    pass "signed release asks no time-stamp server when none is named"
  fi
fi

# --- Unsigned release: says so, and is the signed one less its signatures, so a
# rebuild from source can be compared with a signed release.
release unsigned
if [ "$rc" != 0 ] || ! grep -q '^release: the programs are NOT signed' "$tmp/out/unsigned.log"; then
  cat "$tmp/out/unsigned.log" >&2
  fail "unsigned release failed or did not say it is unsigned"
else
  for exe in "${programs[@]}"; do
    rm -f "$tmp/stripped.exe" # osslsigncode writes no file that exists
    if verify "$out/unsigned/$exe"; then
      fail "unsigned $exe carries a signature"
    elif ! osslsigncode remove-signature -in "$out/signed/$exe" -out "$tmp/stripped.exe" \
      >/dev/null 2>&1 || ! cmp -s "$tmp/stripped.exe" "$out/unsigned/$exe"; then
      fail "$exe: signed program less its signature differs from the unsigned build"
    else
      pass "$exe: unsigned build equals the signed program less its signature"
    fi
  done
  for file in "${linux_files[@]}"; do
    if [ -f "$out/signed/$file" ] && cmp -s "$out/signed/$file" "$out/unsigned/$file"; then
      pass "$file is the same in the signed and the unsigned release"
    else
      fail "$file differs between the signed and the unsigned release"
    fi
  done
  for msi in "${msis[@]}"; do
    if verify "$out/unsigned/$msi"; then
      fail "unsigned $msi carries a signature"
    elif PYTHONPATH=scripts python3 -m winbin.msi_file same "$out/signed/$msi" "$out/unsigned/$msi" 2>/dev/null; then
      fail "$msi of the unsigned release passes for the signed one's, which holds signed programs"
    else
      pass "$msi: unsigned, and told apart from the signed release's (its programs differ)"
    fi
  done
fi

# --- The signed checksums: SHA256SUMS.asc verifies with the public key shipped
# beside it (the throwaway key's fingerprint), and one changed byte fails.
if [ -f "$out/signed/SHA256SUMS.asc" ] && gpg_verify "$out/signed/SHA256SUMS.asc" "$out/signed/SHA256SUMS" &&
  grep -q "^\[GNUPG:\] VALIDSIG $fingerprint " "$tmp/gpg-verify.status"; then
  pass "SHA256SUMS.asc verifies with VORN-release-key.asc, key $fingerprint ($(grep -m1 'Good signature' "$tmp/gpg-verify.log"))"
else
  cat "$tmp/gpg-verify.log" >&2
  fail "SHA256SUMS.asc does not verify with the release key"
fi
if [ -f "$out/signed/SHA256SUMS" ]; then
  cp "$out/signed/SHA256SUMS" "$tmp/SHA256SUMS.changed"
  # The first checksum's first hex digit, changed for another: one byte.
  first="$(head -c 1 "$tmp/SHA256SUMS.changed")"
  printf '%s' "$([ "$first" = 0 ] && echo 1 || echo 0)" | dd of="$tmp/SHA256SUMS.changed" bs=1 conv=notrunc status=none
  if [ "$(cmp -l "$out/signed/SHA256SUMS" "$tmp/SHA256SUMS.changed" | wc -l)" != 1 ]; then
    fail "not one byte of SHA256SUMS was changed"
  elif gpg_verify "$out/signed/SHA256SUMS.asc" "$tmp/SHA256SUMS.changed"; then
    fail "SHA256SUMS with one byte changed still verifies"
  else
    pass "SHA256SUMS with one byte changed fails gpg --verify ($(grep -m1 'BAD signature' "$tmp/gpg-verify.log"))"
  fi
fi
if bash scripts/release/apt-repository.sh --verify "$out/signed" >"$tmp/apt-verify.log" 2>&1; then
  pass "the release's apt repository is signed with the release key and holds its package"
else
  cat "$tmp/apt-verify.log" >&2
  fail "the release's apt repository does not verify"
fi
# seconds_of FIELD RELEASE_FILE: the Release's date FIELD in seconds since 1970, or nothing.
seconds_of() {
  local value
  value="$(sed -n "s/^$1: //p" "$2" 2>/dev/null)"
  [ -z "$value" ] || date -u -d "$value" +%s 2>/dev/null
}
made="$(seconds_of Date "$out/signed/apt/Release")"
until="$(seconds_of Valid-Until "$out/signed/apt/Release")"
if [ -n "$made" ] && [ -n "$until" ] && [ $((until - made)) = $((90 * 86400)) ]; then
  pass "the apt repository's Release is valid until 90 days after its Date (the default)"
else
  fail "the apt repository's Release does not end 90 days after its Date: Date ${made:-none}, Valid-Until ${until:-none}"
fi
if [ -d "$out/signed/apt" ]; then
  bash tests/deploy/apt_test.sh "$out/signed/apt" >"$tmp/apt-test.log" 2>&1
  apt_rc=$?
  cat "$tmp/apt-test.log"
  case "$apt_rc" in
    0) pass "apt-get update accepts the release's apt repository, installs from it, and refuses it with one byte changed or past its Valid-Until" ;;
    77) echo "skipped: the apt repository with apt-get (needs root)" ;;
    *) fail "tests/deploy/apt_test.sh failed on the release's apt repository" ;;
  esac
fi
if [ -e "$out/unsigned/SHA256SUMS.asc" ] || [ -e "$out/unsigned/VORN-release-key.asc" ] || [ -e "$out/unsigned/apt" ] ||
  ! grep -q '^release: SHA256SUMS is NOT signed and no apt repository is written' "$tmp/out/unsigned.log"; then
  fail "a release without an OpenPGP key signed SHA256SUMS or wrote an apt repository, or did not say so"
else
  pass "a release without an OpenPGP key says so and writes no signature and no apt repository"
fi
leftover="$(find "$tmp/tmpdir" -mindepth 2 2>/dev/null)"
if [ -n "$leftover" ]; then
  fail "the releases left temporary files (gpg homes?): $leftover"
else
  pass "gpg's private home folders are gone after the releases"
fi

# --- One byte changed anywhere the signature covers fails verification: the PE
# header's time field, the middle of the program, the last byte before the
# signature.
exe="$out/signed/${programs[0]}"
if [ -f "$exe" ]; then
  pe="$(od -An -t u4 -j 60 -N 4 "$exe" | tr -d ' ')"
  unsigned_size="$(stat -c %s "$out/unsigned/${programs[0]}" 2>/dev/null || echo 0)"
  for offset in $((pe + 8)) $(($(stat -c %s "$exe") / 2)) $((unsigned_size - 1)); do
    cp "$exe" "$tmp/tampered.exe"
    byte="$(od -An -t u1 -j "$offset" -N 1 "$tmp/tampered.exe" | tr -d ' ')"
    # The format is the one byte as an octal escape, made just before.
    # shellcheck disable=SC2059
    printf "\\$(printf '%03o' $(((byte + 1) % 256)))" |
      dd of="$tmp/tampered.exe" bs=1 seek="$offset" conv=notrunc status=none
    if cmp -s "$exe" "$tmp/tampered.exe"; then
      fail "byte at $offset was not changed"
    elif verify "$tmp/tampered.exe"; then
      fail "a program with the byte at $offset changed still verifies"
    else
      pass "a program with the byte at $offset changed fails verification"
    fi
  done
fi

# --- Settings that cannot sign fail the release, and leave no SHA256SUMS that
# could pass unsigned or unstamped programs off as the release. All but an
# unreachable time-stamp server are found before anything is built.
cases=(
  "p12-without-password|before|UPDATER_SIGN_PKCS12=$tmp/signing.p12"
  "password-without-p12|before|UPDATER_SIGN_PASSWORD_FILE=$tmp/password"
  "timestamp-alone|before|UPDATER_SIGN_TIMESTAMP_URL=http://127.0.0.1:9/"
  "missing-p12|before|UPDATER_SIGN_PKCS12=$tmp/none.p12 UPDATER_SIGN_PASSWORD_FILE=$tmp/password"
  "wrong-password|before|UPDATER_SIGN_PKCS12=$tmp/signing.p12 UPDATER_SIGN_PASSWORD_FILE=$tmp/wrong-password"
  "timestamp-not-a-url|before|${sign_env[*]} UPDATER_SIGN_TIMESTAMP_URL=-verbose"
  "openpgp-key-alone|before|UPDATER_OPENPGP_KEY=$tmp/openpgp-release.asc"
  "openpgp-passphrase-alone|before|UPDATER_OPENPGP_PASSPHRASE_FILE=$tmp/passphrase"
  "openpgp-wrong-passphrase|before|UPDATER_OPENPGP_KEY=$tmp/openpgp-release.asc UPDATER_OPENPGP_PASSPHRASE_FILE=$tmp/wrong-password"
  "openpgp-two-keys|before|UPDATER_OPENPGP_KEY=$tmp/openpgp-two.asc UPDATER_OPENPGP_PASSPHRASE_FILE=$tmp/passphrase"
  "openpgp-not-a-key|before|UPDATER_OPENPGP_KEY=$tmp/password UPDATER_OPENPGP_PASSPHRASE_FILE=$tmp/passphrase"
  "apt-valid-days-not-a-number|before|${openpgp_env[*]} UPDATER_APT_VALID_DAYS=ninety"
  "timestamp-server-down|after|${sign_env[*]} UPDATER_SIGN_TIMESTAMP_URL=http://127.0.0.1:9/"
)
for entry in "${cases[@]}"; do
  name="${entry%%|*}"
  rest="${entry#*|}"
  when="${rest%%|*}"
  read -r -a settings <<<"${rest#*|}"
  release "$name" "${settings[@]}"
  built=after
  grep -q '^release: building' "$tmp/out/$name.log" || built=before
  if [ "$rc" = 0 ] || [ -e "$out/$name/SHA256SUMS" ]; then
    cat "$tmp/out/$name.log" >&2
    fail "$name: the release did not fail"
  elif [ "$built" != "$when" ]; then
    cat "$tmp/out/$name.log" >&2
    fail "$name: the release failed $built building, expected $when"
  else
    pass "$name: the release fails $when building ($(grep -m1 -E '^sign(-checksums)?:' "$tmp/out/$name.log"))"
  fi
done
if grep -q 'must hold exactly one OpenPGP secret key (it holds 2)' "$tmp/out/openpgp-two-keys.log"; then
  pass "a key file of two secret keys is refused as such"
else
  cat "$tmp/out/openpgp-two-keys.log" >&2
  fail "a key file of two secret keys is not refused as such"
fi
if grep -q "^apt-repository: UPDATER_APT_VALID_DAYS must be a whole number of days from 1 to 3650, not 'ninety'" \
  "$tmp/out/apt-valid-days-not-a-number.log"; then
  pass "a number of days for the apt repository that is no number is refused as such"
else
  cat "$tmp/out/apt-valid-days-not-a-number.log" >&2
  fail "a number of days for the apt repository that is no number is not refused as such"
fi
if grep -q -- "-ts http://127.0.0.1:9/" "$tmp/argv.log"; then
  pass "a named time-stamp server is asked"
else
  fail "the named time-stamp server was never asked"
fi

# --- The password and the passphrase stand in no command line, output or file but their own.
leaks="$(grep -rlF -e "$password" -e "$passphrase" "$tmp" "$out" 2>/dev/null | grep -vx -e "$tmp/password" -e "$tmp/passphrase")"
if [ -n "$leaks" ]; then
  fail "the password or the passphrase shows up in: $leaks"
elif ! grep -q -- "-readpass $tmp/password" "$tmp/argv.log"; then
  fail "osslsigncode was not given the password by file"
elif ! grep -q -- "--passphrase-file $tmp/passphrase" "$tmp/argv.log"; then
  fail "gpg was not given the passphrase by file"
else
  pass "the password and the passphrase are only in their own files, and given to the tools by file"
fi

if [ ${#cache_env[@]} != 0 ]; then
  # What the cache saved, for whoever reads the test's time.
  CCACHE_DIR="$out/ccache" CCACHE_CONFIGPATH="$out/ccache.conf" ccache --print-stats 2>/dev/null |
    awk -F '\t' '$1 ~ /_cache_hit$/ { hit += $2 } $1 == "cache_miss" { miss = $2 }
      END { printf "signing: %d compilations taken from the compiler cache, %d compiled\n", hit, miss }'
fi
# The unsigned release is a trial release as scripts/release.sh makes one with no
# signing settings: CI checks its packages and its reproducibility rather than
# building the same release once more.
if [ -n "${UPDATER_KEEP_TRIAL_RELEASE:-}" ] && [ "$failed" = 0 ]; then
  rm -rf "$UPDATER_KEEP_TRIAL_RELEASE"
  if mv "$out/unsigned" "$UPDATER_KEEP_TRIAL_RELEASE"; then
    echo "signing: the unsigned trial release is kept in $UPDATER_KEEP_TRIAL_RELEASE"
  else
    fail "the unsigned trial release could not be kept in $UPDATER_KEEP_TRIAL_RELEASE"
  fi
fi
echo "signing: $passed passed, $failed failed"
[ "$failed" = 0 ]
