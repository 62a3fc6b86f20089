# shellcheck shell=bash
# Sourced by the release scripts (release.sh, release/check_reproducible.sh,
# release/release_build.sh, package/package-deb.sh, package/package-rpm.sh,
# package/package-msi.sh): the one place that fixes the moment, zone and locale of
# a release build, and the names of the programs a release holds. Its messages
# begin with "release:" unless the script that sources it names itself.

: "${script_name:=release}"
# shellcheck source=scripts/lib/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"

# Nothing in the programs carries a date; should any tool want one, it gets this
# fixed moment rather than the time of the build.
export SOURCE_DATE_EPOCH=1704067200 TZ=UTC LC_ALL=C

# release_programs TRIAL: the files release_build.sh makes, one a line; TRIAL is 1
# for a release without a firmware file, whose Debian and RPM packages' versions
# say test-image themselves (kr52t7q-fw_2.01~test-image-1_amd64.deb,
# kr52t7q-fw-2.01~test_image-1.x86_64.rpm).
release_programs() {
  local name_options=() machine
  [ "$1" = 0 ] || name_options=(--test-image)
  printf '%s\n' updater-x64.exe updater-x86.exe kr52t7q-fw-x64.exe kr52t7q-fw-x86.exe
  for machine in x86_64 aarch64; do
    printf '%s\n' "kr52t7q-fw-linux-$machine" \
      "$(bash "$scripts_dir/package/package-deb.sh" --name --arch "$machine" "${name_options[@]}")" \
      "$(bash "$scripts_dir/package/package-rpm.sh" --name --arch "$machine" "${name_options[@]}")"
  done
}

# shipped_name BUILT TRIAL: BUILT's name in dist/; a trial release says so in every
# name (updater-x64-test-image.exe, kr52t7q-fw-linux-x86_64-test-image).
shipped_name() {
  local suffix=""
  [ "$2" = 0 ] || suffix="-test-image"
  case "$1" in
    *.exe) echo "${1%.exe}$suffix.exe" ;;
    *.deb | *.rpm) echo "$1" ;;
    *) echo "$1$suffix" ;;
  esac
}

# fresh_source DIR SOURCE_REV [IMAGE IMAGE_SHA]: a copy of the source (and of the
# firmware file) in DIR; fails if the firmware file changed since it was checked.
fresh_source() {
  local dir="$1" rev="$2" image="${3:-}" image_sha="${4:-}"
  rm -rf "$dir"
  mkdir -p "$dir/src"
  git archive --format=tar "$rev" | tar -x -C "$dir/src"
  if [ -n "$image" ]; then
    cp "$image" "$dir/firmware.bin"
    [ "$(sha256sum "$dir/firmware.bin" | cut -d' ' -f1)" = "$image_sha" ] ||
      fail "$image changed while the release was being made"
  fi
}
