#!/usr/bin/env bash
# scripts/release.sh refuses, before it removes or builds anything: a firmware file
# that carries the marker of the project's generated images (whatever else it
# holds), a file of the wrong size, an unknown option, an output folder outside the
# checkout's build/ and dist/, signing settings that cannot sign (a wrong password,
# one with a carriage return or a space at its end, a program URL that is none), a
# checkout with uncommitted changes, and a reproducibility check with no release to
# compare with.
#
#   bash tests/release/refusals_test.sh
#
# The cases run in a checkout of their own (the tracked files as they are here,
# committed), with a stand-in cmake that notes every call: a refusal must leave
# dist/ as it was and never reach cmake. A last case, which release.sh lets
# through, shows that the stand-in does see a build that gets that far.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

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

checkout="$tmp/checkout"
mkdir -p "$checkout" "$tmp/bin" "$tmp/outside"
snapshot="$(git stash create)"
git archive "${snapshot:-HEAD}" | tar -x -C "$checkout" || exit 1
git -C "$checkout" init -q &&
  git -C "$checkout" add -A &&
  git -C "$checkout" -c user.name=test -c user.email=test@example.invalid commit -q -m snapshot ||
  exit 1

printf '#!/bin/sh\nprintf "%%s\\n" "cmake $*" >>"%s"\nexit 97\n' "$tmp/cmake.log" >"$tmp/bin/cmake"
chmod +x "$tmp/bin/cmake"

# Firmware files: the generated test image, the same with another revision and a
# byte changed in the middle, 2 MiB of other bytes, and a short file.
python3 - "$checkout/res" "$tmp" <<'PY' || exit 1
import os, random, sys
sys.path.insert(0, sys.argv[1])
import make_test_image
out = sys.argv[2]
open(os.path.join(out, "test-image.bin"), "wb").write(make_test_image.build())
changed = bytearray(make_test_image.build(seed=0x1234567, revision=b"F123"))
changed[len(changed) // 2] ^= 0xFF
open(os.path.join(out, "changed-test-image.bin"), "wb").write(changed)
open(os.path.join(out, "other.bin"), "wb").write(random.Random(9).randbytes(2097152))
open(os.path.join(out, "short.bin"), "wb").write(b"\0" * 1000)
PY

# A PKCS#12 file and passwords: right, wrong, with a CR, with a space at the end.
umask 077
openssl rand -hex 16 >"$tmp/password"
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj "/CN=Updater refusal test" \
  -keyout "$tmp/key.pem" -out "$tmp/cert.pem" 2>/dev/null &&
  openssl pkcs12 -export -inkey "$tmp/key.pem" -in "$tmp/cert.pem" \
    -passout "file:$tmp/password" -out "$tmp/signing.p12" || exit 1
echo wrong-password >"$tmp/wrong-password"
printf '%s\r\n' "$(cat "$tmp/password")" >"$tmp/password-cr"
printf '%s \n' "$(cat "$tmp/password")" >"$tmp/password-space"
umask 022
sign=("UPDATER_SIGN_PKCS12=$tmp/signing.p12")

# refused NAME EXPECTED-TEXT [VAR=value...] -- ARGS...: release.sh with those settings
# and arguments must fail with EXPECTED-TEXT, leave dist/ and the outside folder
# alone and never call cmake.
refused() {
  local name="$1" expected="$2"
  shift 2
  local settings=()
  while [ "$1" != -- ]; do
    settings+=("$1")
    shift
  done
  shift
  rm -rf "$checkout/dist"
  mkdir -p "$checkout/dist"
  echo keep >"$checkout/dist/canary"
  echo keep >"$tmp/outside/canary"
  : >"$tmp/cmake.log"
  (cd "$checkout" && env -u UPDATER_DIST -u UPDATER_SIGN_PKCS12 -u UPDATER_SIGN_PASSWORD_FILE \
    -u UPDATER_SIGN_TIMESTAMP_URL -u UPDATER_SIGN_URL PATH="$tmp/bin:$PATH" "${settings[@]}" \
    bash scripts/release.sh "$@" >"$tmp/$name.log" 2>&1)
  local rc=$?
  if [ "$rc" = 0 ]; then
    fail "$name: release.sh did not fail"
  elif ! grep -qF -- "$expected" "$tmp/$name.log"; then
    cat "$tmp/$name.log" >&2
    fail "$name: the refusal does not say \"$expected\""
  elif [ -s "$tmp/cmake.log" ] || [ ! -f "$checkout/dist/canary" ] || [ ! -f "$tmp/outside/canary" ]; then
    cat "$tmp/$name.log" "$tmp/cmake.log" >&2
    fail "$name: release.sh removed or built something before it refused"
  else
    pass "$name: refused before anything was removed or built ($(grep -m1 -E '^(release|sign):' "$tmp/$name.log" | cut -c1-110))"
  fi
}

refused test-image "carries their marker" -- "$tmp/test-image.bin"
refused changed-test-image "carries their marker" -- "$tmp/changed-test-image.bin"
refused check-with-test-image "carries their marker" -- --check-reproducible "$tmp/test-image.bin"
refused short-file "must be exactly 2097152 bytes" -- "$tmp/short.bin"
refused unknown-option "unknown option --sign" -- --sign "$tmp/other.bin"
refused two-files "one firmware file at most" -- "$tmp/other.bin" "$tmp/other.bin"
refused dist-outside "is not inside" "UPDATER_DIST=$tmp/outside" -- "$tmp/other.bin"
refused dist-is-build "is not inside" UPDATER_DIST=build -- "$tmp/other.bin"
refused dist-up-and-out "is not inside" UPDATER_DIST=dist/../.. -- "$tmp/other.bin"
mkdir -p "$checkout/build"
ln -sfn "$tmp/outside" "$checkout/build/elsewhere"
refused dist-through-a-link "is not inside" UPDATER_DIST=build/elsewhere -- "$tmp/other.bin"
refused wrong-password "wrong password" "${sign[@]}" "UPDATER_SIGN_PASSWORD_FILE=$tmp/wrong-password" -- "$tmp/other.bin"
refused password-with-cr "ends with a carriage return" "${sign[@]}" \
  "UPDATER_SIGN_PASSWORD_FILE=$tmp/password-cr" -- "$tmp/other.bin"
refused password-with-space "ends with a space" "${sign[@]}" \
  "UPDATER_SIGN_PASSWORD_FILE=$tmp/password-space" -- "$tmp/other.bin"
refused program-url-not-a-url "UPDATER_SIGN_URL must be" "${sign[@]}" \
  "UPDATER_SIGN_PASSWORD_FILE=$tmp/password" "UPDATER_SIGN_URL=file:///etc/passwd" -- "$tmp/other.bin"
refused program-url-alone "set both" "UPDATER_SIGN_URL=https://example.invalid/" -- "$tmp/other.bin"
refused check-without-release "run bash scripts/release.sh" -- --check-reproducible "$tmp/other.bin"

echo "changed" >>"$checkout/README.md"
refused dirty-checkout "uncommitted changes" -- "$tmp/other.bin"
refused dirty-checkout-trial "uncommitted changes" --
refused dirty-check "uncommitted changes" -- --check-reproducible
git -C "$checkout" checkout -q README.md

# The control: a clean checkout, an unmarked file, good settings and the right
# password get as far as building, which the stand-in cmake notes (and fails).
: >"$tmp/cmake.log"
(cd "$checkout" && env -u UPDATER_DIST PATH="$tmp/bin:$PATH" "${sign[@]}" \
  "UPDATER_SIGN_PASSWORD_FILE=$tmp/password" bash scripts/release.sh "$tmp/other.bin" \
  >"$tmp/control.log" 2>&1)
if [ -s "$tmp/cmake.log" ] && grep -q '^release: building' "$tmp/control.log"; then
  pass "control: a release that may be built reaches cmake"
else
  cat "$tmp/control.log" >&2
  fail "control: a release that may be built never reached cmake, so the refusals above prove nothing"
fi

echo "release refusals: $passed passed, $failed failed"
[ "$failed" = 0 ]
