#!/usr/bin/env bash
# The release's Debian packages, amd64 and arm64, as CI checks them after
# scripts/release.sh:
#
#   bash tests/deploy/package_test.sh [DIST]     (DIST: dist by default)
#
# For each: lintian finds no error and no warning; SHA256SUMS lists the package;
# it holds exactly the program (the release's Linux program for its machine), the
# manual page, the copyright file, the changelog, lintian's overrides, the polkit
# action for pkexec (at /usr/share/polkit-1/actions/, valid against polkit's DTD:
# tests/deploy/polkit_test.py) and the logrotate rule (its one conffile, tried with
# logrotate -d where logrotate is installed), depends on the C library alone and
# suggests pkexec; a trial release's package (dist/TEST-IMAGE.txt) says test-image
# in its version and a release's does not. Then the package of this computer's
# architecture is installed on this computer with apt-get, the installed
# kr52t7q-fw --version and man -w kr52t7q-fw are run, and it is removed again; the
# other one, which this computer cannot install, is unpacked instead and its
# program asked its --version under qemu-user. A computer that already has
# kr52t7q-fw installed is left alone: the test says so and fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
dist=${1:-dist}
# shellcheck source=scripts/lib/common.sh
source scripts/lib/common.sh

fail() {
  echo "package test: FAIL: $*" >&2
  exit 1
}
tmp=$(mktemp -d)
removed=1
cleanup() {
  [ "$removed" = 1 ] || "${SUDO[@]}" apt-get remove -y --purge kr52t7q-fw >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT
if [ "$(id -u)" = 0 ]; then SUDO=(); else SUDO=(sudo); fi

# check_package DEB_ARCH MACHINE: one architecture's package.
check_package() {
  local deb_arch=$1 machine=$2
  mapfile -t debs < <(cd "$dist" && ls kr52t7q-fw_*_"$deb_arch".deb 2>/dev/null)
  [ ${#debs[@]} = 1 ] || fail "$dist holds ${#debs[@]} kr52t7q-fw packages for $deb_arch, expected one"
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
  [ "$(dpkg-deb -f "$path" Architecture)" = "$deb_arch" ] || fail "Architecture: $(dpkg-deb -f "$path" Architecture)"
  [ "$(dpkg-deb -f "$path" Depends)" = "libc6 (>= 2.34)" ] ||
    fail "Depends: $(dpkg-deb -f "$path" Depends); the program links the C library alone"
  [ "$(dpkg-deb -f "$path" Suggests)" = "pkexec | policykit-1" ] ||
    fail "Suggests: $(dpkg-deb -f "$path" Suggests); pkexec (policykit-1 before Debian 12 and Ubuntu 23.04)"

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
-rw-r--r-- root/root ./usr/share/man/man1/kr52t7q-fw.1.gz
drwxr-xr-x root/root ./usr/share/polkit-1/
drwxr-xr-x root/root ./usr/share/polkit-1/actions/
-rw-r--r-- root/root ./usr/share/polkit-1/actions/com.vorn.kr52t7q-fw.update.policy"
  [ "$contents" = "$expected" ] || fail "$(printf 'the package holds:\n%s' "$contents")"
  # The logrotate rule is a conffile: an administrator's changes survive an upgrade.
  [ "$(dpkg-deb --ctrl-tarfile "$path" | tar -xO ./conffiles)" = /etc/logrotate.d/kr52t7q-fw ] ||
    fail "the logrotate rule is not the package's one conffile"
  # The program in the package is the release's Linux program, byte for byte.
  linux_program="$dist/kr52t7q-fw-linux-$machine"
  [ -f "$dist/TEST-IMAGE.txt" ] && linux_program="$dist/kr52t7q-fw-linux-$machine-test-image"
  [ -f "$linux_program" ] || fail "$dist holds no $linux_program"
  rm -rf "$tmp/unpacked"
  dpkg-deb -x "$path" "$tmp/unpacked"
  cmp "$tmp/unpacked/usr/bin/kr52t7q-fw" "$linux_program" || fail "/usr/bin/kr52t7q-fw is not $linux_program"
  # The polkit action that pkexec reads, where polkit looks for it, as the source has it.
  policy=usr/share/polkit-1/actions/com.vorn.kr52t7q-fw.update.policy
  cmp "$tmp/unpacked/$policy" deploy/polkit/com.vorn.kr52t7q-fw.update.policy ||
    fail "/$policy is not deploy/polkit's"
  python3 tests/deploy/polkit_test.py "$tmp/unpacked/$policy" /usr/share/polkit-1/policyconfig-1.dtd >"$tmp/polkit.txt" 2>&1 || {
    cat "$tmp/polkit.txt" >&2
    fail "the package's polkit action is not what pkexec needs"
  }
  echo "package test: /$policy: valid against polkit's DTD, for /usr/bin/kr52t7q-fw"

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

  expected_said="kr52t7q-fw ${version%%[-~]*} (Linux $machine)"
  [ -f "$dist/TEST-IMAGE.txt" ] && expected_said+=", with the test image: it flashes no drive"

  if [ "$deb_arch" != "$(dpkg --print-architecture)" ]; then
    # This computer cannot install it: its unpacked program is run under qemu-user.
    said=$(run_linux_program "$tmp/unpacked/usr/bin/kr52t7q-fw" --version)
    echo "package test: unpacked (this computer is $(dpkg --print-architecture)): kr52t7q-fw --version under qemu-$machine: $said"
    [ "$said" = "$expected_said" ] || fail "kr52t7q-fw --version said '$said', expected '$expected_said'"
    echo "package test: PASS $deb (checked, unpacked and run under qemu-user)"
    return 0
  fi

  # Installed, run and removed on this computer.
  if dpkg-query -W -f '${db:Status-Status}' kr52t7q-fw 2>/dev/null | grep -qv '^not-installed$'; then
    fail "kr52t7q-fw is installed on this computer already: remove it before this test, which installs and removes the package"
  fi
  removed=0
  echo "package test: apt-get install $path"
  DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y --no-install-recommends "$path" >/dev/null
  said=$(kr52t7q-fw --version)
  echo "package test: kr52t7q-fw --version: $said"
  [ "$said" = "$expected_said" ] || fail "kr52t7q-fw --version said '$said', expected '$expected_said'"
  [ "$(command -v kr52t7q-fw)" = /usr/bin/kr52t7q-fw ] || fail "the program is not /usr/bin/kr52t7q-fw"
  [ -f "/$policy" ] || fail "/$policy is not installed"
  page=$(man -w kr52t7q-fw)
  echo "package test: man -w kr52t7q-fw: $page"
  [ "$page" = /usr/share/man/man1/kr52t7q-fw.1.gz ] || fail "man -w found $page"
  # The page's commands and exit codes are there, as man shows them: the page
  # itself (-l), not a formatted copy man-db may have cached from an earlier
  # package whose page had the same time.
  shown=$(MANWIDTH=80 MANPAGER=cat man -l "$page" 2>/dev/null | sed 's/.\x08//g')
  for line in 'kr52t7q-fw update [DEVICE] [--yes] [--log FILE]' 'EXIT STATUS' 'Updating Failure #7.' \
    'pkexec kr52t7q-fw update'; do
    grep -qF -- "$line" <<<"$shown" || fail "the manual page lacks: $line"
  done

  # logrotate reads the installed rule (a dry run: nothing is rotated).
  if command -v logrotate >/dev/null; then
    "${SUDO[@]}" logrotate -d /etc/logrotate.d/kr52t7q-fw >"$tmp/logrotate.txt" 2>&1 || {
      cat "$tmp/logrotate.txt" >&2
      fail "logrotate -d refuses /etc/logrotate.d/kr52t7q-fw"
    }
    echo "package test: logrotate -d /etc/logrotate.d/kr52t7q-fw: accepted"
  else
    echo "package test: no logrotate here: the installed rule is not tried"
  fi

  DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get remove -y --purge kr52t7q-fw >/dev/null
  removed=1
  ! dpkg-query -W -f '${db:Status-Status}' kr52t7q-fw 2>/dev/null | grep -qv '^not-installed$' ||
    fail "kr52t7q-fw is still installed after apt-get remove"
  { [ ! -e /usr/bin/kr52t7q-fw ] && [ ! -e /usr/share/man/man1/kr52t7q-fw.1.gz ] && [ ! -e /etc/logrotate.d/kr52t7q-fw ] &&
    [ ! -e "/$policy" ]; } || fail "files of the package are left after its removal"
  echo "package test: PASS $deb (installed, ran, removed)"
}

check_package amd64 x86_64
check_package arm64 aarch64
