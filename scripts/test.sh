#!/usr/bin/env bash
# Checks the formatting of the C/C++ files and the shell scripts and that the files
# that spell out the version say the project's, then builds and
# runs every test: host, host with sanitizers, every pair of faults, a minute of
# fuzzing, the native Linux command-line program end to end and the Ansible
# playbook with it, the same program through Debian's kernel in a virtual machine
# (the kernel lane), the Windows programs end to end under Wine, the resources of
# both Windows programs, the release script's refusals, and the signed release.
#
#   bash scripts/test.sh              everything (CI runs this)
#   bash scripts/test.sh --quick [ROOM...]
#       the inner loop on a built tree: the formatting and script checks, the
#       host build and its tests, and the end-to-end cases of the rooms named:
#       cli (the native program), kernel (the native program through Debian's
#       kernel in a virtual machine), deploy (packages and the playbook), wine (the
#       Windows programs under Wine), arm (the aarch64 program under qemu-user)
#
# The tests run side by side where they share nothing: each native case has a /run
# and a network namespace of its own, each Wine case a prefix, server and display
# of its own. It ends with a table of its phases, their wall times and the processor
# time they took; the lanes of a phase run at the same time, each one's output in
# build/test-logs/.
set -euo pipefail
cd "$(dirname "$0")/.."
# Debian's python3, which has the packages setup.sh installs (python3-yaml,
# python3-jsonschema, python3-apt), ahead of any other on the PATH: a version
# manager's shim there costs over half a second of processor time a call, and the
# tests make thousands.
export PATH="/usr/bin:/bin:$PATH"

LOGS=build/test-logs
mkdir -p "$LOGS"
PHASES=()
FAILED=
STARTED=$(date +%s%N)

seconds_since() { awk -v ns=$(($(date +%s%N) - $1)) 'BEGIN { printf "%.0f", ns / 1e9 }'; }
# The processor time of this script's finished children, in seconds (user and
# system, all cores): a phase's share of the work, whatever else the machine does.
# Daemons that leave their parent (the Wine server) are not counted.
cpu_now() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%.0f", ($16 + $17) / hz }' /proc/$$/stat; }
# cpu_of FILE: the seconds that bash's `times` wrote to FILE, all four added.
cpu_of() {
  tr -s 'ms\n' '  ' <"$1" | awk '{ t = 0; for (i = 1; i <= NF; i += 2) t += $i * 60 + $(i + 1); printf "%.0f", t }'
}

table() {
  local rc=$? row rest
  printf '\n%-52s %8s %8s\n' "phase (lanes side by side)" "wall" "cpu"
  for row in "${PHASES[@]}"; do
    rest=${row#*|}
    printf '%-52s %7ss %7ss\n' "${row%%|*}" "${rest%|*}" "${rest#*|}"
  done
  printf '%-52s %7ss %7ss\n' "total" "$(seconds_since "$STARTED")" "$(cpu_now)"
  if [ -n "$FAILED" ]; then
    printf 'test: FAILED: %s (its log is above)\n' "$FAILED" >&2
  elif [ "$rc" != 0 ]; then
    printf 'test: FAILED (exit code %s)\n' "$rc" >&2
  fi
}
trap table EXIT

# phase NAME COMMAND...: one step, timed.
phase() {
  local name=$1 started cpu
  shift
  started=$(date +%s%N) cpu=$(cpu_now)
  if ! "$@"; then
    FAILED=$name
    exit 1
  fi
  PHASES+=("$name|$(seconds_since "$started")|$(($(cpu_now) - cpu))")
}

# lanes PHASE NAME 'COMMANDS' [NAME 'COMMANDS'...]: each lane's commands (a bash
# script) in the background, its output to build/test-logs/NAME.log, shown when it
# ends; the phase ends when every lane has, and fails when one did.
lanes() {
  local phase_name=$1 started name pid failed='' i cpu
  shift
  started=$(date +%s%N) cpu=$(cpu_now)
  local -a names=() pids=() starts=()
  while [ $# -gt 0 ]; do
    name=$1
    names+=("$name")
    starts+=("$(date +%s%N)")
    # Each lane notes when it ended, for its own time in the table.
    # and how much processor time it took. Its script stays beside its log, to run
    # again by hand: bash -euo pipefail build/test-logs/NAME.sh
    rm -f "$LOGS/$name.ended" "$LOGS/$name.times"
    printf 'trap '\''times >"%s/%s.times"'\'' EXIT\n%s\n' "$LOGS" "$name" "$2" >"$LOGS/$name.sh"
    { bash -euo pipefail "$LOGS/$name.sh" >"$LOGS/$name.log" 2>&1; } &&
      date +%s%N >"$LOGS/$name.ended" &
    pids+=($!)
    shift 2
  done
  for i in "${!pids[@]}"; do
    pid=${pids[$i]}
    name=${names[$i]}
    if wait "$pid"; then
      PHASES+=("  $name|$(awk -v ns=$(($(cat "$LOGS/$name.ended") - ${starts[$i]})) 'BEGIN { printf "%.0f", ns / 1e9 }')|$(cpu_of "$LOGS/$name.times")")
      printf '=== %s: passed\n' "$name"
      cat "$LOGS/$name.log"
    else
      PHASES+=("  $name (FAILED)|$(seconds_since "${starts[$i]}")|-")
      failed="$failed $name"
      printf '=== %s: FAILED\n' "$name"
      cat "$LOGS/$name.log"
    fi
  done
  PHASES+=("$phase_name|$(seconds_since "$started")|$(($(cpu_now) - cpu))")
  if [ -n "$failed" ]; then
    FAILED="$phase_name:$failed"
    exit 1
  fi
}

checks() {
  # Every tracked shell script passes shellcheck (with the files it sources).
  local -a scripts sources
  mapfile -t scripts < <(git ls-files '*.sh' .ci/run)
  if ! shellcheck -x "${scripts[@]}"; then
    echo "test: shellcheck finds the problems above in the shell scripts" >&2
    return 1
  fi
  # Every tracked C/C++ file is formatted with the repository's .clang-format.
  mapfile -t sources < <(git ls-files '*.c' '*.cpp' '*.h')
  if ! clang-format --dry-run -Werror "${sources[@]}"; then
    echo "test: the files above are not formatted; format them with" >&2
    echo "  git ls-files '*.c' '*.cpp' '*.h' | xargs clang-format -i" >&2
    return 1
  fi
  # The files that spell out the version say the project's (CMakeLists.txt).
  bash tests/release/version_test.sh
}

# build PRESET...: the commands that configure and build them one after another,
# both cores each.
# shellcheck disable=SC2016 # expanded by the lane's shell
build() { printf 'for p in %s; do cmake --preset "$p" >/dev/null && cmake --build --preset "$p" -j2; done' "$*"; }

# The end-to-end cases of a room, for --quick: ctest's regular expressions.
room_cases() {
  case $1 in
    cli | platform | linux) echo 'linux:^e2e\.cli\.native\.' ;;
    kernel | vm) echo 'linux:^kernel\.' ;;
    arm | aarch64) echo 'linux-aarch64:^e2e\.' ;;
    deploy | ansible) echo 'linux:^e2e\.deploy\.' ;;
    wine | windows | win32 | app) echo 'win64:^e2e\.' ;;
    *) echo "test: unknown room $1 (cli, kernel, deploy, wine, arm)" >&2; return 1 ;;
  esac
}

if [ "${1:-}" = --quick ]; then
  shift
  phase "shellcheck and formatting" checks
  phase "build: host" bash -c "$(build host)"
  phase "tests: host" ctest --preset host -j2
  room=
  for room in "$@"; do
    spec=$(room_cases "$room")
    preset=${spec%%:*}
    phase "build: $preset" bash -c "$(build "$preset")"
    phase "e2e: $room" ctest --preset "$preset" -R "${spec#*:}" -j3
  done
  exit 0
fi

# Two builds at a time keep both cores busy through each one's serial stretches
# (configuring, linking, the tests' flashers' own builds); the checks go first in one.
lanes "builds" \
  build-host "$(declare -f checks); checks; $(build host-release linux linux-aarch64 host win32)" \
  build-other "$(build host-asan win64); cmake --preset host-fuzz >/dev/null; cmake --build --preset host-fuzz -j2"
# The fuzzer has a whole core for its minute, as it always had; every pair of fault
# matrix cells (one process, one core) takes the other.
lanes "fuzzing (60 s) beside every pair of faults" \
  fuzz "bash scripts/fuzz.sh 60" \
  pairs "ctest --preset host-release"
# The host tests and the release tests keep the cores busy; the end-to-end cases
# mostly wait on the stand-in drive's time and on Wine, and take what is left.
lanes "tests" \
  host "ctest --preset host -j2; ctest --preset host-asan -j2; bash tests/release/refusals_test.sh; bash tests/release/signing_test.sh" \
  native "ctest --preset linux -LE kernel -j3; ctest --preset linux-aarch64 -j2" \
  kernel "ctest --preset linux -L kernel" \
  wine "ctest --preset win64 -L e2e -j3; ctest --preset win32 -L e2e"
