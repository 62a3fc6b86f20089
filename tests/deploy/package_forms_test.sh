#!/usr/bin/env bash
# Both forms of the Debian package that scripts/package/package-deb.sh makes, from the
# programs of the end-to-end tests:
#
# - a program with the generated test image (CLI_EXE, and the tests' flasher
#   CLI_FLASH_EXE: every image the project makes is marked) is packaged as a test
#   build (2.01~test-image-1) although nothing asks for it, and so is any program
#   with --test-image;
# - a program without it gives the release form 2.01-1. No program of the project
#   carries an unmarked image, so that one is a stand-in made here: it answers
#   --version as the release does and can do nothing else;
# - lintian finds no error and no warning in either form (CI's trial release
#   makes the test form only), and each carries the logrotate rule as its one
#   conffile (logrotate -d reads it where logrotate is installed);
# - a program given as another machine's (--arch) is refused by package-deb.sh
#   and package-rpm.sh;
# - the same program, from another folder and with another umask, gives the
#   same bytes.
#
# The packages made here are removed at the end, whatever happens. Environment (set
# by CTest): E2E_BUILD_DIR, CLI_EXE, CLI_FLASH_EXE.
set -euo pipefail
: "${E2E_BUILD_DIR:?}" "${CLI_EXE:?}" "${CLI_FLASH_EXE:?}"
SOURCE=$(cd "$(dirname "$0")/../.." && pwd)
RUN=$E2E_BUILD_DIR/e2e/deploy/package-forms
rm -rf "$RUN"
mkdir -p "$RUN"
trap 'rm -rf "$RUN"' EXIT

fail() {
  echo "[package forms] FAIL: $*" >&2
  exit 1
}

# package NAME PROGRAM [OPTIONS...]: the package in $RUN/NAME; its file to DEB.
package() {
  local name=$1 program=$2
  shift 2
  local file
  file=$(bash "$SOURCE/scripts/package/package-deb.sh" --program "$program" --out "$RUN/$name" "$@" 2>/dev/null)
  DEB=$RUN/$name/$file
  [ -f "$DEB" ] || fail "$name: no $DEB"
}

# The programs as the release ships them: stripped.
strip --strip-all -o "$RUN/trial-program" "$CLI_EXE"
strip --strip-all -o "$RUN/flash-program" "$CLI_FLASH_EXE"
# A program of the release's form (no test image), which flashes nothing.
cat >"$RUN/release-program.c" <<'C'
#include <stdio.h>
#include <string.h>
int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        puts("kr52t7q-fw 2.01 (Linux x86_64)");
        return 0;
    }
    return 1;
}
C
cc -O2 -o "$RUN/release-program" "$RUN/release-program.c"
strip --strip-all "$RUN/release-program"

# name PROGRAM OPTIONS -> expected file name
while read -r label program options expected; do
  [ -n "$label" ] || continue
  [ "$options" != - ] || options=
  # shellcheck disable=SC2086 # options: one word or none
  package "$label" "$RUN/$program" $options
  [ "$(basename "$DEB")" = "$expected" ] || fail "$label: $(basename "$DEB"), expected $expected"
  description=$(dpkg-deb -f "$DEB" Description)
  changelog=$(dpkg-deb --fsys-tarfile "$DEB" | tar -xO ./usr/share/doc/kr52t7q-fw/changelog.Debian.gz | gzip -d)
  if [[ "$expected" == *test-image* ]]; then
    [[ "$description" == *"(TEST BUILD)"*"TEST BUILD, NOT A RELEASE"* ]] || fail "$label: the description does not say test build"
    head -n3 <<<"$changelog" | grep -q "Test build, not a release" || fail "$label: the changelog does not begin with the test build"
  else
    [[ "$description" != *TEST* ]] || fail "$label: a release's description says test build"
    [ "$(head -n1 <<<"$changelog")" = "kr52t7q-fw (2.01-1) stable; urgency=medium" ] ||
      fail "$label: the changelog begins: $(head -n1 <<<"$changelog")"
  fi
  # The logrotate rule for /var/log/kr52t7q-fw/, the package's one conffile.
  [ "$(dpkg-deb --ctrl-tarfile "$DEB" | tar -xO ./conffiles)" = /etc/logrotate.d/kr52t7q-fw ] ||
    fail "$label: the logrotate rule is not the one conffile"
  dpkg-deb --fsys-tarfile "$DEB" | tar -xO ./etc/logrotate.d/kr52t7q-fw | cmp - "$SOURCE/deploy/deb/kr52t7q-fw.logrotate" ||
    fail "$label: the logrotate rule is not deploy/deb/kr52t7q-fw.logrotate"
  out=$(lintian --fail-on error,warning "$DEB" 2>&1) || { echo "$out" >&2; fail "$label: lintian"; }
  echo "[package forms] $label: $(basename "$DEB"), lintian: no error, no warning"
done <<'EOF'
trial-auto     trial-program  -             kr52t7q-fw_2.01~test-image-1_amd64.deb
flash-auto     flash-program  -             kr52t7q-fw_2.01~test-image-1_amd64.deb
test-asked     flash-program  --test-image  kr52t7q-fw_2.01~test-image-1_amd64.deb
release-form   release-program -            kr52t7q-fw_2.01-1_amd64.deb
EOF

# logrotate, where it is installed, reads the rule (a dry run with a state file of
# its own: nothing is rotated, nothing of the machine's is read or written).
if command -v logrotate >/dev/null; then
  logrotate -d -s "$RUN/logrotate.state" "$SOURCE/deploy/deb/kr52t7q-fw.logrotate" >"$RUN/logrotate.txt" 2>&1 || {
    cat "$RUN/logrotate.txt" >&2
    fail "logrotate -d refuses the rule"
  }
  echo "[package forms] logrotate -d: the rule is accepted"
else
  echo "[package forms] no logrotate here: the rule is not tried"
fi

# A program named as another machine's is refused, for either package: the
# architecture a package says is the one its program is built for.
for packager in package-deb package-rpm; do
  if said=$(bash "$SOURCE/scripts/package/$packager.sh" --program "$RUN/release-program" --arch aarch64 \
    --out "$RUN/wrong-machine" 2>&1); then
    fail "$packager packaged an x86_64 program as aarch64: $said"
  fi
  grep -qF "release-program is a program for x86_64, not aarch64" <<<"$said" || fail "$packager: $said"
  [ ! -e "$RUN/wrong-machine" ] || fail "$packager wrote $(ls "$RUN/wrong-machine") for a program it refused"
done
echo "[package forms] an x86_64 program given as aarch64: refused by both packagers"

# Another folder, another working folder and another umask: the same bytes.
mkdir -p "$RUN/another/place"
cp "$RUN/release-program" "$RUN/another/place/kr52t7q-fw"
first=$RUN/release-form/kr52t7q-fw_2.01-1_amd64.deb
(cd / && umask 077 && package again "$RUN/another/place/kr52t7q-fw")
cmp "$first" "$RUN/again/kr52t7q-fw_2.01-1_amd64.deb" || fail "two builds of the same program differ"
echo "[package forms] PASS"
