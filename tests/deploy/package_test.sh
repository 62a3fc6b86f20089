#!/usr/bin/env bash
# The release's Debian package, as CI checks it after scripts/release.sh:
#
#   bash tests/deploy/package_test.sh [DIST]     (DIST: dist by default)
#
# lintian finds no error and no warning; SHA256SUMS lists the package; it holds
# exactly the program (the release's Linux program), the manual page, the
# copyright file, the changelog, lintian's overrides and the logrotate rule (its
# one conffile, tried with logrotate -d where logrotate is installed), and depends on the C
# library alone; a trial release's package (dist/TEST-IMAGE.txt) says test-image
# in its version and a release's does not. Then it is installed
# on this computer with apt-get, the installed kr52t7q-fw --version and
# man -w kr52t7q-fw are run, and it is removed again. A computer that already has
# kr52t7q-fw installed is left alone: the test says so and fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
dist=${1:-dist}

fail() {
  echo "package test: FAIL: $*" >&2
  exit 1
}

mapfile -t debs < <(cd "$dist" && ls kr52t7q-fw_*_amd64.deb 2>/dev/null)
[ ${#debs[@]} = 1 ] || fail "$dist holds ${#debs[@]} kr52t7q-fw packages, expected one"
deb=${debs[0]}
path=$(realpath "$dist/$deb")
echo "package test: $deb, $(stat -c %s "$path") bytes"

# Checksummed with the other files of the release.
(cd "$dist" && grep -E "^[0-9a-f]{64}  $deb\$" SHA256SUMS | sha256sum -c --quiet) ||
  fail "SHA256SUMS does not list $deb with its checksum"

# A trial release carries the test image; so must its package say.
version=$(dpkg-deb -f "$path" Version)
if [ -f "$dist/TEST-IMAGE.txt" ]; then
  [[ "$version" == *~test-image-* ]] || fail "a trial release's package has the version $version"
else
  [[ "$version" != *test-image* ]] || fail "a release's package has the version $version"
fi
[ "$(dpkg-deb -f "$path" Depends)" = "libc6 (>= 2.34)" ] ||
  fail "Depends: $(dpkg-deb -f "$path" Depends); the program links the C library alone"

contents=$(dpkg-deb -c "$path" | awk '{ print $1, $2, $6 }')
expected="drwxr-xr-x root/root ./
drwxr-xr-x root/root ./etc/
drwxr-xr-x root/root ./etc/logrotate.d/
-rw-r--r-- root/root ./etc/logrotate.d/kr52t7q-fw
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/kr52t7q-fw
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/kr52t7q-fw/
-rw-r--r-- root/root ./usr/share/doc/kr52t7q-fw/changelog.Debian.gz
-rw-r--r-- root/root ./usr/share/doc/kr52t7q-fw/copyright
drwxr-xr-x root/root ./usr/share/lintian/
drwxr-xr-x root/root ./usr/share/lintian/overrides/
-rw-r--r-- root/root ./usr/share/lintian/overrides/kr52t7q-fw
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/kr52t7q-fw.1.gz"
[ "$contents" = "$expected" ] || fail "$(printf 'the package holds:\n%s' "$contents")"
# The logrotate rule is a conffile: an administrator's changes survive an upgrade.
[ "$(dpkg-deb --ctrl-tarfile "$path" | tar -xO ./conffiles)" = /etc/logrotate.d/kr52t7q-fw ] ||
  fail "the logrotate rule is not the package's one conffile"
# The program in the package is the release's Linux program, byte for byte.
linux_program="$dist/kr52t7q-fw-linux-x86_64"
[ -f "$dist/TEST-IMAGE.txt" ] && linux_program="$dist/kr52t7q-fw-linux-x86_64-test-image"
if [ -f "$linux_program" ]; then
  dpkg-deb --fsys-tarfile "$path" | tar -xO ./usr/bin/kr52t7q-fw | cmp - "$linux_program" ||
    fail "/usr/bin/kr52t7q-fw is not $linux_program"
fi

# lintian: no error and no warning (informational tags are shown, not failed on).
echo "package test: lintian $deb"
lintian_out=$(lintian --fail-on error,warning --display-level '>=info' "$path" 2>&1) || {
  echo "$lintian_out" >&2
  fail "lintian found errors or warnings"
}
# The program is built hardened (stack protector, fortified calls, full RELRO,
# bind now, PIE): lintian's informational hardening tags must not show.
if printf '%s\n' "$lintian_out" | grep -E 'hardening-no-'; then
  fail "the program is not built with the hardening flags"
fi
# lintian says "running with root privileges is not recommended!" as root.
printf '%s\n' "$lintian_out" | grep -v '^running with root privileges' | sed 's/^/  /' || true

# Installed, run and removed on this computer.
if dpkg-query -W -f '${db:Status-Status}' kr52t7q-fw 2>/dev/null | grep -qv '^not-installed$'; then
  fail "kr52t7q-fw is installed on this computer already: remove it before this test, which installs and removes the package"
fi
if [ "$(id -u)" = 0 ]; then SUDO=(); else SUDO=(sudo); fi
removed=0
remove() {
  [ "$removed" = 1 ] || "${SUDO[@]}" apt-get remove -y --purge kr52t7q-fw >/dev/null 2>&1 || true
}
trap remove EXIT
echo "package test: apt-get install $path"
DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y --no-install-recommends "$path" >/dev/null
said=$(kr52t7q-fw --version)
echo "package test: kr52t7q-fw --version: $said"
expected_said="kr52t7q-fw ${version%%[-~]*} (Linux x86_64)"
[ -f "$dist/TEST-IMAGE.txt" ] && expected_said+=", with the test image: it flashes no drive"
[ "$said" = "$expected_said" ] || fail "kr52t7q-fw --version said '$said', expected '$expected_said'"
[ "$(command -v kr52t7q-fw)" = /usr/bin/kr52t7q-fw ] || fail "the program is not /usr/bin/kr52t7q-fw"
page=$(man -w kr52t7q-fw)
echo "package test: man -w kr52t7q-fw: $page"
[ "$page" = /usr/share/man/man1/kr52t7q-fw.1.gz ] || fail "man -w found $page"
# The page's commands and exit codes are there, as man shows them.
shown=$(MANWIDTH=80 MANPAGER=cat man kr52t7q-fw 2>/dev/null | sed 's/.\x08//g')
for line in 'kr52t7q-fw update [DEVICE] [--yes] [--log FILE]' 'EXIT STATUS' 'Updating Failure #7.'; do
  grep -qF -- "$line" <<<"$shown" || fail "the manual page lacks: $line"
done

# logrotate reads the installed rule (a dry run: nothing is rotated).
if command -v logrotate >/dev/null; then
  "${SUDO[@]}" logrotate -d /etc/logrotate.d/kr52t7q-fw >"$HOME/.kr52t7q-fw-logrotate.txt" 2>&1 || {
    cat "$HOME/.kr52t7q-fw-logrotate.txt" >&2
    fail "logrotate -d refuses /etc/logrotate.d/kr52t7q-fw"
  }
  rm -f "$HOME/.kr52t7q-fw-logrotate.txt"
  echo "package test: logrotate -d /etc/logrotate.d/kr52t7q-fw: accepted"
else
  echo "package test: no logrotate here: the installed rule is not tried"
fi

DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get remove -y --purge kr52t7q-fw >/dev/null
removed=1
! dpkg-query -W -f '${db:Status-Status}' kr52t7q-fw 2>/dev/null | grep -qv '^not-installed$' ||
  fail "kr52t7q-fw is still installed after apt-get remove"
{ [ ! -e /usr/bin/kr52t7q-fw ] && [ ! -e /usr/share/man/man1/kr52t7q-fw.1.gz ] && [ ! -e /etc/logrotate.d/kr52t7q-fw ]; } ||
  fail "files of the package are left after its removal"
echo "package test: PASS (installed, ran, removed)"
