#!/usr/bin/env bash
# The project's version is set once, by project() in CMakeLists.txt: the programs
# and their resources take it from the build (cmake/version.cmake), the packagers
# from the same line (scripts/lib/common.sh). The files that must still spell it
# out say the same: the Debian changelog's top entry, the manual page's example
# of --json and the Ansible role's default package file (the name package-deb.sh
# gives the release's package, its architecture left to the computer's). Each
# difference is named, with the file to change.
#
#   bash tests/release/version_test.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

version="$(sed -n 's/^project(VornOddFwUpdater VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
if ! [[ "$version" =~ ^[0-9]+\.[0-9]+$ ]]; then
  echo "version: no project version in CMakeLists.txt" >&2
  exit 1
fi
failed=0

# expect FILE WHAT GOT WANTED
expect() {
  if [ "$3" != "$4" ]; then
    echo "version: $1: $2 is '$3', not the project's '$4'" >&2
    failed=1
  fi
}
# lines FILE PATTERN: the lines of FILE that match PATTERN (an extended regular expression).
lines() { grep -E "$2" "$1" | sed -e 's/^[[:space:]]*//' -e 's/\r$//' || true; }

top="$(dpkg-parsechangelog -l deploy/deb/changelog -S Version)"
expect deploy/deb/changelog "the top entry's version" "${top%-*}" "$version"
expect docs/man/kr52t7q-fw.1.scd "the --json example" \
  "$(lines docs/man/kr52t7q-fw.1.scd '^	"kr52t7q-fw", "[^"]*", "Linux x86_64"')" \
  "\"kr52t7q-fw\", \"$version\", \"Linux x86_64\" (\"Linux aarch64\", \"Windows x64\", \"Windows x86\")."
# The package's name up to its architecture (kr52t7q-fw_2.01-1), then the one
# each computer's dpkg names.
deb="$(bash scripts/package/package-deb.sh --name)"
expect deploy/ansible/roles/kr52t7q_fw/defaults/main.yml "kr52t7q_fw_deb" \
  "$(lines deploy/ansible/roles/kr52t7q_fw/defaults/main.yml '^kr52t7q_fw_deb:')" \
  "kr52t7q_fw_deb: \"{{ playbook_dir }}/${deb%_*.deb}_{{ kr52t7q_fw_deb_arch }}.deb\""

if [ "$failed" != 0 ]; then
  echo "version: the files above do not say the project's version $version (CMakeLists.txt)" >&2
  exit 1
fi
echo "version: every file that spells out the version says $version"
