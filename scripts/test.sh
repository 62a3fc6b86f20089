#!/usr/bin/env bash
# Builds and runs every test: host, host with sanitizers, a minute of fuzzing, the
# native Linux command-line program end to end and the Ansible playbook with it,
# the Windows programs end to end under Wine, the resources of both Windows
# programs, and the signed release.
set -euo pipefail
cd "$(dirname "$0")/.."

for preset in host host-asan linux win64 win32; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j2
done
ctest --preset host
ctest --preset host-asan
bash scripts/fuzz.sh 60
# kr52t7q-fw natively against the preloaded stand-in drive, and the Ansible
# playbook (deploy/ansible) rolling it out with ansible-playbook.
ctest --preset linux
ctest --preset win64 -L e2e
# The 32-bit program: its resources (Wine here cannot run it).
ctest --preset win32 -L e2e
bash tests/release/signing_test.sh
