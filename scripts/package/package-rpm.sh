#!/usr/bin/env bash
# Builds the RPM package of the native Linux program kr52t7q-fw from a built,
# stripped program file for x86_64 or aarch64, with rpmbuild (from the template
# deploy/rpm/kr52t7q-fw.rpm.in): the same /usr/bin/kr52t7q-fw, manual page,
# copyright, polkit action for pkexec and logrotate rule (a %config(noreplace)
# file) as the Debian package (scripts/package/package-deb.sh), for RHEL 9, Fedora
# and openSUSE. The version is the project's (CMakeLists.txt), the
# release and the changelog come from deploy/deb/changelog; the Requires are what rpm's own
# dependency generator (find-requires) finds in the program: the C library and
# the newest glibc symbol version it uses, which keeps glibc older than 2.34
# (RHEL 8) from installing it. The same program file gives the same .rpm bytes in
# any folder, at any time, on any host.
#
#   bash scripts/package/package-rpm.sh --program FILE --out DIR [--arch MACHINE] [--test-image]
#   bash scripts/package/package-rpm.sh --name [--arch MACHINE] [--test-image]
#
# Prints the package's file name (in DIR) on standard output; --name prints it
# without building anything. MACHINE, the program's and the package's
# architecture, is x86_64 (the default for --name) or aarch64; with --program it
# is read from the file. A program that carries one of the project's test
# images (--test-image, or its --version says so) is packaged as 2.01~test_image-1,
# which sorts below the release 2.01-1, with TEST BUILD in its summary, its
# description and its changelog, as the Debian package's test builds are.
set -euo pipefail
# Nothing in the package carries the time of the build: the release's fixed moment.
script_name="package-rpm"
# shellcheck source=scripts/package/package_common.sh
source "$(dirname "$0")/package_common.sh"
usage="usage: package-rpm.sh --program FILE --out DIR [--arch MACHINE] [--test-image] | --name [--arch MACHINE] [--test-image]"
package_parse_args "$usage" "program out arch" "$@"
cd "$source_root"
package_linux_arch

package_versions revision
release="$revision"

# rpm allows no "-" in a version: the test builds' marker is test_image.
rpm_version() {
  if [ "$1" = 0 ]; then echo "$upstream"; else echo "$upstream~test_image"; fi
}
file_name() {
  echo "$package-$(rpm_version "$1")-$release.$machine.rpm"
}

if [ "$name_only" = 1 ]; then
  file_name "$test_image"
  exit 0
fi
if [ -z "$program" ] || [ -z "$out" ]; then fail "$usage"; fi
package_check_program "$program"
if package_carries_test_image "$program"; then
  test_image=1
fi
version="$(rpm_version "$test_image")"
rpm_file="$(file_name "$test_image")"

umask 022

package_work
mkdir -p "$work/SOURCES" "$work/SPECS" "$work/BUILD" "$work/RPMS" "$work/home"
install -m 0755 "$program" "$work/SOURCES/$package"
scdoc <docs/man/$package.1.scd | gzip -9n >"$work/SOURCES/$package.1.gz"
install -m 0644 deploy/deb/copyright "$work/SOURCES/copyright"
install -m 0644 "deploy/deb/$package.logrotate" "$work/SOURCES/$package.logrotate"
install -m 0644 "deploy/polkit/com.vorn.$package.update.policy" "$work/SOURCES/"

summary_note="" description_note=""
if [ "$test_image" = 1 ]; then
  summary_note=" (TEST BUILD)"
  description_note="

TEST BUILD, NOT A RELEASE: this program carries one of the project's test
images, not the drive's firmware. Do not install it on a computer with a
real drive."
fi

# The changelog: the Debian changelog's entries in rpm's form, newest first,
# behind an entry that says so for a test build.
rpm_changelog() {
  if [ "$test_image" = 1 ]; then
    printf '* %s %s - %s-%s\n' "$(date -u -d "@$SOURCE_DATE_EPOCH" '+%a %b %d %Y')" "$maintainer" "$version" "$release"
    printf -- "- Test build, not a release: the program carries one of the project's\n"
    printf -- "  test images, not the drive's firmware.\n\n"
  fi
  local count i entry_version entry_date entry_maintainer
  count="$(dpkg-parsechangelog -l "$changelog" --all -S Version | wc -l)"
  for ((i = 0; i < count; i++)); do
    entry_version="$(dpkg-parsechangelog -l "$changelog" --offset "$i" --count 1 -S Version)"
    entry_date="$(dpkg-parsechangelog -l "$changelog" --offset "$i" --count 1 -S Date)"
    entry_maintainer="$(dpkg-parsechangelog -l "$changelog" --offset "$i" --count 1 -S Maintainer)"
    printf '* %s %s - %s\n' "$(date -u -d "$entry_date" '+%a %b %d %Y')" "$entry_maintainer" "$entry_version"
    # After the heading: "  * text" / "    more" become "- text" / "  more".
    dpkg-parsechangelog -l "$changelog" --offset "$i" --count 1 -S Changes |
      sed -e '1,3d' -e 's/^\.$//' -e 's/^  \* /- /' -e 's/^    /  /'
    printf '\n'
  done
}

{
  # The note goes into a sed replacement: its line ends are escaped.
  sed -e "s/@VERSION@/$version/" -e "s/@RELEASE@/$release/" -e "s/@SUMMARY_NOTE@/$summary_note/" \
    -e "s/@MAINTAINER@/$maintainer/" \
    -e "s/@DESCRIPTION_NOTE@/$(printf '%s' "$description_note" | sed -z 's/\n/\\n/g')/" \
    deploy/rpm/$package.rpm.in
  rpm_changelog
} >"$work/SPECS/$package.spec"

# Only these settings, nothing from the builder's ~/.rpmmacros: the host's name
# and the time of the build become fixed, file times are clamped to
# SOURCE_DATE_EPOCH, and the program stays as it is (no stripping, no debug
# package, no build-id links).
HOME="$work/home" rpmbuild -bb --quiet --target "$machine" \
  --define "_topdir $work" \
  --define "_tmppath $work/tmp" \
  --define "_builddir $work/BUILD" \
  --define "_rpmdir $work/RPMS" \
  --define "_rpmfilename %%{NAME}-%%{VERSION}-%%{RELEASE}.%%{ARCH}.rpm" \
  --define "_licensedir /usr/share/licenses" \
  --define "_docdir_fmt %%{NAME}" \
  --define "_buildhost reproducible" \
  --define "use_source_date_epoch_as_buildtime 1" \
  --define "clamp_mtime_to_source_date_epoch 1" \
  --define "source_date_epoch_from_changelog 0" \
  --define "_binary_payload w9.xzdio" \
  --define "_build_id_links none" \
  --define "debug_package %{nil}" \
  --define "__os_install_post %{nil}" \
  "$work/SPECS/$package.spec" >"$work/rpmbuild.log" 2>&1 || {
  cat "$work/rpmbuild.log" >&2
  fail "rpmbuild failed"
}
mkdir -p "$out"
cp "$work/RPMS/$rpm_file" "$out/$rpm_file"
if [ "$test_image" = 1 ]; then
  note "$out/$rpm_file is a TEST BUILD (its program carries a test image), not a release"
fi
echo "$rpm_file"
