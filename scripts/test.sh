#!/usr/bin/env bash
# Checks the formatting of the C/C++ files, then builds and runs every test: host,
# host with sanitizers, every pair of faults, a minute of fuzzing, the native Linux
# command-line program end to end and the Ansible playbook with it, the Windows
# programs end to end under Wine, the resources of both Windows programs, the
# release script's refusals, and the signed release.
set -euo pipefail
cd "$(dirname "$0")/.."

# Every tracked shell script passes shellcheck (with the files it sources).
mapfile -t scripts < <(git ls-files '*.sh' .ci/run)
if ! shellcheck -x "${scripts[@]}"; then
  echo "test: shellcheck finds the problems above in the shell scripts" >&2
  exit 1
fi

# Every tracked C/C++ file is formatted with the repository's .clang-format.
mapfile -t sources < <(git ls-files '*.c' '*.cpp' '*.h')
if ! clang-format --dry-run -Werror "${sources[@]}"; then
  echo "test: the files above are not formatted; format them with" >&2
  echo "  git ls-files '*.c' '*.cpp' '*.h' | xargs clang-format -i" >&2
  exit 1
fi

for preset in host host-asan linux win64 win32; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j2
done
ctest --preset host
ctest --preset host-asan
# Every pair of fault matrix cells: built optimised, about a minute and a half.
cmake --preset host-release >/dev/null
cmake --build --preset host-release -j2
ctest --preset host-release
bash scripts/fuzz.sh 60
# kr52t7q-fw natively against the preloaded stand-in drive, and the Ansible
# playbook (deploy/ansible) rolling it out with ansible-playbook.
ctest --preset linux
ctest --preset win64 -L e2e
# The 32-bit program: its resources (Wine here cannot run it).
ctest --preset win32 -L e2e
bash tests/release/refusals_test.sh
bash tests/release/signing_test.sh
