#!/usr/bin/env bash
# Builds the Debian package of the native Linux program kr52t7q-fw from a built,
# stripped program file for x86_64 (amd64) or aarch64 (arm64), with dpkg-deb alone
# (no debhelper): /usr/bin/kr52t7q-fw, the manual page kr52t7q-fw(1) made by scdoc
# from docs/man/kr52t7q-fw.1.scd, the copyright file, the changelog, lintian's
# overrides (each with its reason), the polkit action that lets a desktop user
# start the update with pkexec (deploy/polkit/), and the logrotate rule for
# /var/log/kr52t7q-fw/ (/etc/logrotate.d/kr52t7q-fw, a conffile: an
# administrator's changes to it are kept on upgrade). The version is
# the project's (CMakeLists.txt) with the revision of deploy/deb/changelog's top
# entry, which holds the same version (tests/release/version_test.sh); the dependencies
# are what dpkg-shlibdeps finds that the program links. The same program file
# gives the same .deb bytes in any folder.
#
#   bash scripts/package/package-deb.sh --program FILE --out DIR [--arch MACHINE] [--test-image]
#   bash scripts/package/package-deb.sh --name [--arch MACHINE] [--test-image]
#
# Prints the package's file name (in DIR) on standard output; --name prints it
# without building anything. MACHINE is the program's, x86_64 (the default for
# --name) or aarch64; the package's architecture is Debian's name for it, amd64
# or arm64. With --program, the machine is read from the file (an aarch64 program
# is asked its --version under qemu-user on another machine).
#
# A program that carries one of the project's test images is never packaged as
# a release: with --test-image, or when the program's --version says that it
# carries the test image, the version is 2.01~test-image-1 instead of 2.01-1
# (the file kr52t7q-fw_2.01~test-image-1_amd64.deb, as the trial release's other
# programs are named *-test-image*), the description says that it is a test
# build, and its changelog begins with an entry that says so. Such a version sorts
# below the release, so the release always replaces it, never the other way round.
set -euo pipefail
# Nothing in the package carries the time of the build: the release's fixed moment.
script_name="package-deb"
# shellcheck source=scripts/package/package_common.sh
source "$(dirname "$0")/package_common.sh"
usage="usage: package-deb.sh --program FILE --out DIR [--arch MACHINE] [--test-image] | --name [--arch MACHINE] [--test-image]"
package_parse_args "$usage" "program out arch" "$@"
cd "$source_root"
package_linux_arch
case "$machine" in
  x86_64) deb_arch=amd64 ;;
  aarch64) deb_arch=arm64 ;;
esac

source_dir=deploy/deb
package_versions "Debian revision"
release_version="$upstream-$revision"

file_name() {
  local version="$release_version"
  [ "$1" = 0 ] || version="$upstream~test-image-$revision"
  echo "${package}_${version}_$deb_arch.deb"
}

if [ "$name_only" = 1 ]; then
  file_name "$test_image"
  exit 0
fi
{ [ -n "$program" ] && [ -n "$out" ]; } || fail "$usage"
# The program says what it is: its name, the project's version, and whether it
# carries the test image.
package_check_program "$program"
if package_carries_test_image "$program"; then
  test_image=1
fi
version="$release_version"
[ "$test_image" = 0 ] || version="$upstream~test-image-$revision"
deb="$(file_name "$test_image")"

umask 022

package_work
root="$work/debian/$package"
doc="$root/usr/share/doc/$package"
mkdir -p "$root/DEBIAN" "$root/usr/bin" "$root/usr/share/man/man1" "$doc" "$root/etc/logrotate.d" \
  "$root/usr/share/polkit-1/actions"

install -m 0755 "$program" "$root/usr/bin/$package"
scdoc <"docs/man/$package.1.scd" | gzip -9n >"$root/usr/share/man/man1/$package.1.gz"
install -m 0644 "$source_dir/copyright" "$doc/copyright"
install -D -m 0644 "$source_dir/lintian-overrides" "$root/usr/share/lintian/overrides/$package"
install -m 0644 "$source_dir/$package.logrotate" "$root/etc/logrotate.d/$package"
install -m 0644 deploy/polkit/com.vorn.$package.update.policy "$root/usr/share/polkit-1/actions/"
echo "/etc/logrotate.d/$package" >"$root/DEBIAN/conffiles"

{
  if [ "$test_image" = 1 ]; then
    printf '%s (%s) UNRELEASED; urgency=medium\n\n' "$package" "$version"
    printf '  * Test build, not a release: the program carries one of the project'"'"'s\n'
    printf '    test images, not the drive'"'"'s firmware.\n\n'
    printf ' -- %s  %s\n\n' "$maintainer" "$(date -u -R -d "@$SOURCE_DATE_EPOCH")"
  fi
  cat "$source_dir/changelog"
} | gzip -9n >"$doc/changelog.Debian.gz"

# The libraries the program links, as dpkg-shlibdeps names their packages.
printf 'Source: %s\n\nPackage: %s\nArchitecture: %s\n' "$package" "$package" "$deb_arch" >"$work/debian/control"
# For arm64 the C library's arm64 package of Debian's multiarch (libc6:arm64) says
# which version its symbols need.
depends="$(cd "$work" && DEB_HOST_ARCH="$deb_arch" DEB_HOST_MULTIARCH="$machine-linux-gnu" \
  dpkg-shlibdeps -O -e"debian/$package/usr/bin/$package")"
depends="${depends#shlibs:Depends=}"
[ -n "$depends" ] || fail "dpkg-shlibdeps found no library that $program links"

synopsis_note="" description_note=""
if [ "$test_image" = 1 ]; then
  synopsis_note=" (TEST BUILD)"
  description_note=" .
 TEST BUILD, NOT A RELEASE: this program carries one of the project's test
 images, not the drive's firmware. Do not install it on a computer with a
 real drive."
fi
# Installed-Size as dpkg counts it: KiB per file, rounded up, and one per folder.
installed_size="$(find "$root/usr" "$root/etc" -printf '%y %s\n' |
  awk '$1 == "f" { kib += int(($2 + 1023) / 1024) } $1 != "f" { kib += 1 } END { print kib }')"
{
  sed -e "s/@VERSION@/$version/" -e "s/@ARCHITECTURE@/$deb_arch/" -e "s/@INSTALLED_SIZE@/$installed_size/" \
    -e "s/@DEPENDS@/$depends/" -e "s/@SYNOPSIS_NOTE@/$synopsis_note/" "$source_dir/control"
  [ -z "$description_note" ] || printf '%s\n' "$description_note"
} >"$root/DEBIAN/control"
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"

# Owners, modes and times that do not depend on who builds, where or when.
find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
chmod 0755 "$root/usr/bin/$package"
chmod 0644 "$root/DEBIAN/conffiles"
find "$root" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} +

mkdir -p "$out"
dpkg-deb --root-owner-group -Zxz --build "$root" "$out/$deb" >/dev/null
if [ "$test_image" = 1 ]; then
  note "$out/$deb is a TEST BUILD (its program carries a test image), not a release"
fi
echo "$deb"
