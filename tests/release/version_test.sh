#!/usr/bin/env bash
# The project's version is set once, by project() in CMakeLists.txt. The files that
# must still spell it out say the same: the Debian changelog's top entry, the
# manual page's example of --json, the Ansible role's default package file (the
# name package-deb.sh gives the release's package), the command-line program's
# version and both programs' resource files (captions, FileVersion,
# ProductVersion, product names, the numeric FILEVERSION and PRODUCTVERSION).
# Each difference is named, with the file to change.
#
#   bash tests/release/version_test.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

version="$(sed -n 's/^project(VornOddFwUpdater VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
if ! [[ "$version" =~ ^([0-9]+)\.([0-9]+)$ ]]; then
  echo "version: no project version in CMakeLists.txt" >&2
  exit 1
fi
numeric="$((10#${BASH_REMATCH[1]})), $((10#${BASH_REMATCH[2]})), 0, 0"
product="VORN ODD FW Updater for KR-52T7Q-X $version"
failed=0

# expect FILE WHAT GOT WANTED
expect() {
  if [ "$3" != "$4" ]; then
    echo "version: $1: $2 is '$3', not the project's '$4'" >&2
    failed=1
  fi
}
# line FILE PATTERN: the lines of FILE that match PATTERN (an extended regular expression).
lines() { grep -E "$2" "$1" | sed -e 's/^[[:space:]]*//' -e 's/\r$//' || true; }

top="$(dpkg-parsechangelog -l deploy/deb/changelog -S Version)"
expect deploy/deb/changelog "the top entry's version" "${top%-*}" "$version"
expect deploy/deb/kr52t7q-fw.1.scd "the --json example" \
  "$(lines deploy/deb/kr52t7q-fw.1.scd '^	"kr52t7q-fw", "[^"]*", "Linux x86_64"')" \
  "\"kr52t7q-fw\", \"$version\", \"Linux x86_64\" (\"Windows x64\", \"Windows x86\")."
expect deploy/ansible/roles/kr52t7q_fw/defaults/main.yml "kr52t7q_fw_deb" \
  "$(lines deploy/ansible/roles/kr52t7q_fw/defaults/main.yml '^kr52t7q_fw_deb:')" \
  "kr52t7q_fw_deb: \"{{ playbook_dir }}/$(bash scripts/package/package-deb.sh --name)\""
expect cli/program.h kProgramVersion "$(lines cli/program.h 'kProgramVersion\[\] =')" \
  "constexpr char kProgramVersion[] = \"$version\";"

for rc in app/updater.rc cli/kr52t7q-fw.rc; do
  for key in FILEVERSION PRODUCTVERSION; do
    expect "$rc" "$key" "$(lines "$rc" "^$key ")" "$key $numeric"
  done
  for key in FileVersion ProductVersion; do
    expect "$rc" "$key" "$(lines "$rc" "VALUE \"$key\",")" "VALUE \"$key\", \"$version\""
  done
  expect "$rc" ProductName "$(lines "$rc" 'VALUE "ProductName",')" "VALUE \"ProductName\", \"$product\""
done
expect app/updater.rc CAPTION "$(lines app/updater.rc '^CAPTION ')" "CAPTION \"$product\""
expect app/updater.rc FileDescription "$(lines app/updater.rc 'VALUE "FileDescription",')" \
  "VALUE \"FileDescription\", \"$product\""

if [ "$failed" != 0 ]; then
  echo "version: the files above do not say the project's version $version (CMakeLists.txt)" >&2
  exit 1
fi
echo "version: every file that spells out the version says $version"
