# shellcheck shell=bash
# shellcheck disable=SC2034 # the packagers read the variables these functions set
# Sourced by the packagers (package-deb.sh, package-rpm.sh, package-msi.sh), right
# at their start and before they change folder: what the three do alike.
#
#   package_parse_args USAGE OPTIONS ARGS...
#       the command line: --test-image and --name, and the options named in OPTIONS
#       (program out arch dialog cli version dist check), each taking a value; sets
#       the variable of the same name. With --dist on the line, --check takes no value
#       and sets check_dist. Fails with USAGE on anything else.
#   package_versions WHAT
#       upstream (the project's version, from CMakeLists.txt), revision (the
#       package revision of deploy/deb/changelog's top entry, WHAT in the message
#       when it has none) and maintainer
#   package_linux_arch
#       for the Linux packagers: machine (x86_64 or aarch64) from --arch, or from the
#       program file when only it is given; a program for another machine than
#       --arch names is refused. Without either: x86_64
#   package_check_program FILE
#       a Linux program's --version names the package and the project's version
#       (an aarch64 program on another machine runs under qemu-user)
#   package_carries_test_image FILE
#       whether FILE carries one of the project's test images: a Windows program's
#       firmware image (resource 109) has their marker, a Linux program's --version
#       says so
#   package_work
#       a scratch folder in $work, removed when the script ends
#
# File names on the command line are taken from where the script was started.

script_name="${script_name:?the packager names itself before sourcing package_common.sh}"
# shellcheck source=scripts/release/release_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/../release/release_common.sh"

package=kr52t7q-fw
changelog="$source_root/deploy/deb/changelog"
caller_dir="$(pwd)"

package_parse_args() {
  local usage="$1" options=" $2 " all=" ${*:3} " option
  shift 2
  program="" out="" arch="" dialog="" cli="" version="" dist="" check=""
  test_image=0 name_only=0 check_dist=0
  while [ $# -gt 0 ]; do
    option="${1#--}"
    case "$1" in
      --test-image) test_image=1 ;;
      --name) name_only=1 ;;
      --check) ;&
      --*)
        [[ "$1" != --*=* && "$options" == *" $option "* ]] || fail "unknown argument $1; $usage"
        if [ "$option" = check ] && [[ "$all" == *" --dist "* ]]; then
          # With --dist it takes no file: the packages in the folder are checked.
          check_dist=1
        else
          [ $# -ge 2 ] || fail "$usage"
          printf -v "$option" '%s' "$2"
          shift
        fi
        ;;
      *) fail "unknown argument $1; $usage" ;;
    esac
    shift
  done
  for option in program out dialog cli dist check; do
    [ -z "${!option}" ] || printf -v "$option" '%s' "$(cd "$caller_dir" && realpath -m -- "${!option}")"
  done
}

package_versions() {
  upstream="$(project_version)"
  [[ "$upstream" =~ ^[0-9]+\.[0-9]+$ ]] || fail "no project version in CMakeLists.txt"
  local top
  top="$(dpkg-parsechangelog -l "$changelog" -S Version)"
  revision="${top##*-}"
  [ "$revision" != "$top" ] || fail "the changelog's version $top has no $1"
  maintainer="$(dpkg-parsechangelog -l "$changelog" -S Maintainer)"
}

package_linux_arch() {
  machine="${arch:-x86_64}"
  case "$machine" in
    x86_64 | aarch64) ;;
    *) fail "--arch $arch: x86_64 or aarch64" ;;
  esac
  [ -n "$program" ] || return 0
  [ -f "$program" ] || fail "no program file $program"
  local built
  built="$(linux_machine "$program")"
  [ -z "$arch" ] || [ "$built" = "$arch" ] || fail "$program is a program for $built, not $arch"
  machine="$built"
}

package_check_program() {
  local said
  [ -f "$1" ] || fail "no program file $1"
  said="$(run_linux_program "$1" --version)" || fail "$1 --version failed"
  case "$said" in
    "$package $upstream ("*) ;;
    *) fail "$1 --version says '$said'; the changelog's version is $upstream" ;;
  esac
}

package_carries_test_image() {
  local file="$1" marked=0
  if [ "$(head -c 2 "$file")" != MZ ]; then
    [[ "$(run_linux_program "$file" --version)" == *"with the test image"* ]]
    return
  fi
  winbin pe_resources extract "$file" 109 "$work/image.bin" ||
    fail "$file carries no firmware image (resource 109)"
  python3 "$source_root/res/make_test_image.py" --is-marked "$work/image.bin" || marked=$?
  case "$marked" in
    0) return 0 ;;
    1) return 1 ;;
    *) fail "cannot tell whether $file carries a test image" ;;
  esac
}

package_work() {
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
}
