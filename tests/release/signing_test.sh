#!/usr/bin/env bash
# The signed release, with a throwaway self-signed code-signing certificate made
# here: scripts/release.sh signs and verifies both programs, with the program URL
# given, then the MSI packages made of the signed programs, and checksums the
# signed files; a signed package is, stream by stream less its signature, the
# package made again from the same programs (what --check-reproducible compares); the signature covers every byte that
# matters; without a certificate the programs are the same bytes unsigned; a wrong
# or half-given setting fails the release, a wrong password before anything is
# built; the password shows up nowhere but in its own file.
#
#   bash tests/release/signing_test.sh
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

# Stand-ins for the signing tools that note each command line, so the test can
# show the password never stands on one (where ps would show it).
mkdir "$tmp/bin"
for tool in osslsigncode openssl; do
  real="$(command -v "$tool")"
  printf '#!/bin/sh\nprintf "%%s\\n" "%s $*" >>"%s"\nexec "%s" "$@"\n' \
    "$tool" "$tmp/argv.log" "$real" >"$tmp/bin/$tool"
  chmod +x "$tmp/bin/$tool"
done
: >"$tmp/argv.log"
mkdir -p "$tmp/out" "$out"

# release NAME [VAR=value...]: a release into $out/NAME with only the given signing
# settings; its output goes to $tmp/out/NAME.log, its exit code to $rc.
release() {
  local name="$1"
  shift
  env -u UPDATER_SIGN_PKCS12 -u UPDATER_SIGN_PASSWORD_FILE -u UPDATER_SIGN_TIMESTAMP_URL \
    -u UPDATER_SIGN_URL PATH="$tmp/bin:$PATH" UPDATER_DIST="$out/$name" "$@" \
    bash scripts/release.sh --allow-dirty >"$tmp/out/$name.log" 2>&1
  rc=$?
}
verify() {
  osslsigncode verify -in "$1" -CAfile "$tmp/cert.pem" >"$tmp/verify.log" 2>&1 &&
    grep -q '^Signature verification: ok' "$tmp/verify.log"
}

# Trial releases: no firmware file is given.
programs=(updater-x64-test-image.exe updater-x86-test-image.exe kr52t7q-fw-x64-test-image.exe
  kr52t7q-fw-x86-test-image.exe)
# Shipped beside them, with no Authenticode signature of its own.
linux_program=kr52t7q-fw-linux-x86_64-test-image
# Its Debian package (a trial release here: no firmware file), not signed either.
deb="$(bash scripts/package-deb.sh --name --test-image)"
# The MSI packages of the Windows programs, signed like them.
msis=("$(bash scripts/package-msi.sh --name --arch x64 --test-image)"
  "$(bash scripts/package-msi.sh --name --arch x86 --test-image)")
sign_env=(UPDATER_SIGN_PKCS12="$tmp/signing.p12" UPDATER_SIGN_PASSWORD_FILE="$tmp/password")
url=https://updates.example.invalid/vorn/kr-52t7q-x

# --- Signed release: both programs signed, verified and checksummed as shipped.
release signed "${sign_env[@]}" UPDATER_SIGN_URL="$url"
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
  if ! bash scripts/package-msi.sh --dist "$out/signed" --out "$tmp/msi-again" --test-image >/dev/null 2>&1; then
    fail "the MSI packages cannot be made again from the signed release's programs"
  else
    for msi in "${msis[@]}"; do
      if python3 scripts/msi_file.py same "$out/signed/$msi" "$tmp/msi-again/$msi"; then
        pass "$msi is the package made again from the signed programs, less its signature"
      else
        fail "$msi differs from the package made again from the same programs"
      fi
    done
  fi
  if (cd "$out/signed" && sha256sum --quiet -c SHA256SUMS) &&
    [ "$(awk '{ print $2 }' "$out/signed/SHA256SUMS" | tr '\n' ' ')" = "${programs[*]} $linux_program $deb ${msis[*]} " ]; then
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
  for file in "$linux_program" "$deb"; do
    if [ -f "$out/signed/$file" ] && cmp -s "$out/signed/$file" "$out/unsigned/$file"; then
      pass "$file is the same in the signed and the unsigned release"
    else
      fail "$file differs between the signed and the unsigned release"
    fi
  done
  for msi in "${msis[@]}"; do
    if verify "$out/unsigned/$msi"; then
      fail "unsigned $msi carries a signature"
    elif python3 scripts/msi_file.py same "$out/signed/$msi" "$out/unsigned/$msi" 2>/dev/null; then
      fail "$msi of the unsigned release passes for the signed one's, which holds signed programs"
    else
      pass "$msi: unsigned, and told apart from the signed release's (its programs differ)"
    fi
  done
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
    pass "$name: the release fails $when building ($(grep -m1 '^sign:' "$tmp/out/$name.log"))"
  fi
done
if grep -q -- "-ts http://127.0.0.1:9/" "$tmp/argv.log"; then
  pass "a named time-stamp server is asked"
else
  fail "the named time-stamp server was never asked"
fi

# --- The password stands in no command line, output or file but its own.
leaks="$(grep -rlF -- "$password" "$tmp" "$out" 2>/dev/null | grep -vx "$tmp/password")"
if [ -n "$leaks" ]; then
  fail "the password shows up in: $leaks"
elif ! grep -q -- "-readpass $tmp/password" "$tmp/argv.log"; then
  fail "osslsigncode was not given the password by file"
else
  pass "the password is only in its own file, and given to the tools by file"
fi

echo "signing: $passed passed, $failed failed"
[ "$failed" = 0 ]
