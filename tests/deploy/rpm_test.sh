#!/usr/bin/env bash
# The release's RPM packages, x86_64 and aarch64, as CI checks them after
# scripts/release.sh:
#
#   bash tests/deploy/rpm_test.sh [DIST]     (DIST: dist by default)
#
# For each: SHA256SUMS lists the package; a trial release's package (dist/TEST-IMAGE.txt)
# says TEST BUILD and test_image in its version, which sorts below the release's,
# and a release's says neither; rpm -qip and rpm -qlp show what the package is
# and holds (owners and modes too); its Requires are what find-requires finds in
# its program, which is the release's Linux program byte for byte; rpmlint
# reports no error and no warning (deploy/rpm/rpmlint.toml, each filter with its
# reason); the logrotate rule is its one %config(noreplace) file; the polkit
# action for pkexec is the source's, valid against polkit's DTD
# (tests/deploy/polkit_test.py). Then it is installed into a throwaway root
# (rpm --root DIR --nodeps -i, with --ignorearch for the architecture this
# computer is not), its files and their modes are checked there and its program
# run (under qemu-user for aarch64 here), and it is removed again: nothing is left.
set -euo pipefail
cd "$(dirname "$0")/../.."
dist=${1:-dist}

# shellcheck source=scripts/lib/common.sh
source scripts/lib/common.sh
fail() {
  echo "rpm test: FAIL: $*" >&2
  exit 1
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# rpm reads nothing of the user's own (~/.rpmmacros, ~/.rpmdb).
export HOME=$tmp/home LC_ALL=C TZ=UTC
mkdir -p "$HOME"

# check_rpm MACHINE: one architecture's package.
check_rpm() {
  local machine=$1
  mapfile -t rpms < <(cd "$dist" && ls kr52t7q-fw-*."$machine".rpm 2>/dev/null)
  [ ${#rpms[@]} = 1 ] || fail "$dist holds ${#rpms[@]} kr52t7q-fw RPM packages for $machine, expected one"
  name=${rpms[0]}
  package=$(realpath "$dist/$name")
  echo "rpm test: $name, $(stat -c %s "$package") bytes"
  (cd "$dist" && grep -E "^[0-9a-f]{64}  $name\$" SHA256SUMS | sha256sum -c --quiet) ||
    fail "SHA256SUMS does not list $name with its checksum"

  linux_program="$dist/kr52t7q-fw-linux-$machine"
  if [ -f "$dist/TEST-IMAGE.txt" ]; then
    linux_program="$dist/kr52t7q-fw-linux-$machine-test-image"
    version=2.01~test_image summary_note=" (TEST BUILD)"
  else
    version=2.01 summary_note=""
  fi
  [ "$(rpm --eval "%{lua: print(rpm.vercmp('2.01~test_image-1', '2.01-1'))}")" = -1 ] ||
    fail "a test build's version does not sort below the release's"

  rpm -qip "$package" >"$tmp/info"
  echo "rpm test: rpm -qip:"
  sed 's/^/  /' "$tmp/info"
  field() { sed -n "s/^$1 *: //p" "$tmp/info"; }
  for entry in "Name|kr52t7q-fw" "Version|$version" "Release|1" "Architecture|$machine" \
    "License|LicenseRef-VORN-proprietary" "Build Date|Mon Jan  1 00:00:00 2024" "Build Host|reproducible" \
    "Summary|Firmware update for the VORN KR-52T7Q-X optical drive$summary_note"; do
    [ "$(field "${entry%%|*}")" = "${entry#*|}" ] || fail "${entry%%|*}: '$(field "${entry%%|*}")', expected '${entry#*|}'"
  done
  if [ -n "$summary_note" ]; then
    grep -q '^TEST BUILD, NOT A RELEASE' "$tmp/info" || fail "the test build's description does not say TEST BUILD"
    rpm -qp --changelog "$package" | sed -n 2p | grep -q '^- Test build, not a release' ||
      fail "the test build's changelog does not begin by saying so"
  elif grep -qi 'test build' "$tmp/info"; then
    fail "a release's package says test build"
  fi

  contents=$(rpm -qp --qf '[%{FILEMODES:perms} %{FILEUSERNAME} %{FILEGROUPNAME} %{FILENAMES}\n]' "$package")
  echo "rpm test: rpm -qlp (modes and owners):"
  printf '  %s\n' "${contents//$'\n'/$'\n'  }"
  [ "$(rpm -qlp "$package")" = "$(awk '{ print $4 }' <<<"$contents")" ] || fail "rpm -qlp lists other files"
  expected="-rw-r--r-- root root /etc/logrotate.d/kr52t7q-fw
-rwxr-xr-x root root /usr/bin/kr52t7q-fw
drwxr-xr-x root root /usr/share/licenses/kr52t7q-fw
-rw-r--r-- root root /usr/share/licenses/kr52t7q-fw/copyright
-rw-r--r-- root root /usr/share/man/man1/kr52t7q-fw.1.gz
-rw-r--r-- root root /usr/share/polkit-1/actions/com.vorn.kr52t7q-fw.update.policy
drwxr-x--- root root /var/log/kr52t7q-fw"
  [ "$contents" = "$expected" ] || fail "the package holds other files, owners or modes"

  # The logrotate rule is the package's one configuration file, kept when changed.
  [ "$(rpm -qcp "$package")" = /etc/logrotate.d/kr52t7q-fw ] || fail "config files: $(rpm -qcp "$package")"
  [ "$(rpm -qp --qf '[%{FILEFLAGS:fflags} %{FILENAMES}\n]' "$package" | grep logrotate)" = "cn /etc/logrotate.d/kr52t7q-fw" ] ||
    fail "the logrotate rule is not %config(noreplace)"

  # The program is the release's Linux program; the Requires are what rpm's
  # find-requires finds in it (the C library, glibc 2.34 at the newest).
  rm -rf "${tmp:?}/usr"
  policy=usr/share/polkit-1/actions/com.vorn.kr52t7q-fw.update.policy
  (cd "$tmp" && rpm2cpio "$package" | cpio -i --quiet --make-directories ./usr/bin/kr52t7q-fw "./$policy")
  [ -f "$linux_program" ] || fail "$dist holds no $linux_program"
  cmp "$tmp/usr/bin/kr52t7q-fw" "$linux_program" || fail "/usr/bin/kr52t7q-fw is not $linux_program"
  # The polkit action that pkexec reads, where polkit looks for it, as the source has it.
  cmp "$tmp/$policy" deploy/polkit/com.vorn.kr52t7q-fw.update.policy || fail "/$policy is not deploy/polkit's"
  python3 tests/deploy/polkit_test.py "$tmp/$policy" /usr/share/polkit-1/policyconfig-1.dtd >"$tmp/polkit.txt" 2>&1 || {
    cat "$tmp/polkit.txt" >&2
    fail "the package's polkit action is not what pkexec needs"
  }
  echo "rpm test: /$policy: valid against polkit's DTD, for /usr/bin/kr52t7q-fw"
  # rpm's own (rpmlib) and the one every %config file brings (config(kr52t7q-fw)) aside.
  requires=$(rpm -qp --requires "$package" | grep -v -e '^rpmlib(' -e '^config(kr52t7q-fw) = ' | sort)
  found=$(echo "$tmp/usr/bin/kr52t7q-fw" | /usr/lib/rpm/find-requires | sort)
  [ "$requires" = "$found" ] || fail "$(printf 'Requires:\n%s\nfind-requires finds:\n%s' "$requires" "$found")"
  grep -qx 'libc.so.6(GLIBC_2.34)(64bit)' <<<"$requires" || fail "the package does not require glibc 2.34"
  # On aarch64 the C library's loader too, which holds the stack protector's canary.
  c_library=(-e '^libc\.so\.6(' -e '^rtld(GNU_HASH)$')
  [ "$machine" != aarch64 ] || c_library+=(-e '^ld-linux-aarch64\.so\.1(')
  ! grep -q -v "${c_library[@]}" <<<"$requires" ||
    fail "the package requires more than the C library: $requires"
  [ "$(rpm -qp --recommends "$package")" = polkit ] || fail "Recommends: $(rpm -qp --recommends "$package"); polkit, for pkexec"
  echo "rpm test: Requires (as find-requires finds them): $(tr '\n' ' ' <<<"$requires")"

  echo "rpm test: rpmlint -c deploy/rpm/rpmlint.toml $name"
  if ! rpmlint -c deploy/rpm/rpmlint.toml "$package" >"$tmp/rpmlint.txt" 2>&1 ||
    ! grep -q ' 0 errors, 0 warnings' "$tmp/rpmlint.txt"; then
    cat "$tmp/rpmlint.txt" >&2
    fail "rpmlint found errors or warnings"
  fi
  sed 's/^/  /' "$tmp/rpmlint.txt"

  # Installed into a throwaway root, checked, removed.
  root=$tmp/root-$machine
  rpm_root=(rpm --root "$root" --dbpath /var/lib/rpm)
  rm -rf "$root"
  mkdir -p "$root"
  "${rpm_root[@]}" --initdb
  rpm_install=(--nodeps -i)
  [ "$machine" = "$(uname -m)" ] || rpm_install+=(--ignorearch)
  # Debian's rpm warns that it is not Debian's package manager: shown only on failure.
  "${rpm_root[@]}" "${rpm_install[@]}" "$package" 2>"$tmp/install.log" || {
    cat "$tmp/install.log" >&2
    fail "rpm --root $root --nodeps -i $name failed"
  }
  [ "$("${rpm_root[@]}" -q kr52t7q-fw)" = "kr52t7q-fw-$version-1.$machine" ] ||
    fail "rpm -q in the root says $("${rpm_root[@]}" -q kr52t7q-fw)"
  on_disk=$(cd "$root" && find etc usr var/log -mindepth 1 -printf '%M %u %g /%p\n' | sort -k4)
  expected_on_disk="drwxr-xr-x root root /etc/logrotate.d
drwxr-xr-x root root /usr/bin
$expected
drwxr-xr-x root root /usr/share
drwxr-xr-x root root /usr/share/licenses
drwxr-xr-x root root /usr/share/man
drwxr-xr-x root root /usr/share/man/man1
drwxr-xr-x root root /usr/share/polkit-1
drwxr-xr-x root root /usr/share/polkit-1/actions"
  [ "$on_disk" = "$(sort -k4 <<<"$expected_on_disk")" ] || fail "$(printf 'installed:\n%s' "$on_disk")"
  cmp "$root/usr/bin/kr52t7q-fw" "$tmp/usr/bin/kr52t7q-fw" || fail "the installed program is not the package's"
  "${rpm_root[@]}" -V --nodeps kr52t7q-fw || fail "rpm -V finds the installed files changed"
  said=$(run_linux_program "$root/usr/bin/kr52t7q-fw" --version)
  echo "rpm test: installed into $root: $said"
  expected_said="kr52t7q-fw 2.01 (Linux $machine)"
  [ -z "$summary_note" ] || expected_said+=", with the test image: it flashes no drive"
  [ "$said" = "$expected_said" ] || fail "the installed kr52t7q-fw --version said '$said', expected '$expected_said'"
  "${rpm_root[@]}" -e kr52t7q-fw 2>"$tmp/remove.log" || {
    cat "$tmp/remove.log" >&2
    fail "rpm --root $root -e kr52t7q-fw failed"
  }
  ! "${rpm_root[@]}" -q kr52t7q-fw >/dev/null 2>&1 || fail "kr52t7q-fw is still installed after rpm -e"
  left=$(cd "$root" && find etc usr var/log -type f)
  [ -z "$left" ] || fail "files are left after rpm -e: $left"
  echo "rpm test: PASS $name (installed into a throwaway root, checked, removed)"
}

check_rpm x86_64
check_rpm aarch64
