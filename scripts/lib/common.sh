# shellcheck shell=bash
# Sourced by the scripts under scripts/: how they report and where they find the
# rest of the tooling. A script sets script_name to the word its messages begin
# with (package-deb, sign, release, ...) before it sources this file.
#
#   fail TEXT...          "NAME: TEXT" on standard error, then exit 1
#   note TEXT...          "NAME: TEXT" on standard error
#   winbin MODULE ARGS... one of the readers of Windows files (scripts/winbin) as a command
#   project_version       the version of the top-level CMakeLists.txt's project()
#   linux_machine FILE    x86_64 or aarch64: the machine a Linux program is built for
#                         (fails for any other file)
#   run_linux_program FILE ARGS...
#                         runs a Linux program; one for aarch64 on another machine
#                         under qemu-user (qemu-aarch64, Debian's qemu-user), with the
#                         arm64 C library of Debian's multiarch (libc6:arm64) as its
#                         loader's root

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

linux_machine() {
  local header
  header="$(LC_ALL=C readelf -h "$1" 2>/dev/null)" || fail "$1 is not a Linux program (ELF)"
  case "$(sed -n 's/^ *Machine: *//p' <<<"$header")" in
    "Advanced Micro Devices X86-64") echo x86_64 ;;
    AArch64) echo aarch64 ;;
    *) fail "$1 is a program for $(sed -n 's/^ *Machine: *//p' <<<"$header"), not x86_64 or aarch64" ;;
  esac
}

run_linux_program() {
  local program="$1" machine
  shift
  # Its own refusal (not an ELF program, another machine) also where the caller
  # tests this function's status, which turns errexit off here.
  machine="$(linux_machine "$program")" || return 1
  if [ "$machine" = "$(uname -m)" ]; then
    "$program" "$@"
  else
    command -v "qemu-$machine" >/dev/null ||
      fail "$program is for $machine: running it here needs qemu-$machine (Debian's qemu-user)"
    "qemu-$machine" -L / "$program" "$@"
  fi
}
