# shellcheck shell=bash
# Sourced by the scripts under scripts/: how they report and where they find the
# rest of the tooling. A script sets script_name to the word its messages begin
# with (package-deb, sign, release, ...) before it sources this file.
#
#   fail TEXT...          "NAME: TEXT" on standard error, then exit 1
#   note TEXT...          "NAME: TEXT" on standard error
#   winbin MODULE ARGS... one of the readers of Windows files (scripts/winbin) as a command
#   project_version       the version of the top-level CMakeLists.txt's project()

: "${script_name:=${0##*/}}"
# The scripts/ folder and the source tree above it, wherever the caller stands.
scripts_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck disable=SC2034 # for the scripts that source this file
source_root="$(dirname "$scripts_dir")"

fail() {
  echo "$script_name: $*" >&2
  exit 1
}

note() {
  echo "$script_name: $*" >&2
}

winbin() {
  local module="$1"
  shift
  PYTHONPATH="$scripts_dir${PYTHONPATH:+:$PYTHONPATH}" python3 -m "winbin.$module" "$@"
}

project_version() {
  sed -n 's/^project(VornOddFwUpdater VERSION \([0-9.]*\).*/\1/p' "$source_root/CMakeLists.txt"
}
