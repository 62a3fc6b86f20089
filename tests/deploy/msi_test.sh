#!/usr/bin/env bash
# The release's Windows Installer packages, as CI checks them after
# scripts/release.sh:
#
#   bash tests/deploy/msi_test.sh [DIST]     (DIST: dist by default)
#
# Both packages are listed in SHA256SUMS and hold the release's programs of their
# architecture byte for byte (scripts/package/package-msi.sh --check); a trial release's
# are named *-test-image* and say TEST BUILD. The 64-bit package is then installed
# with Wine's msiexec in a fresh Wine prefix (Wine here runs no 32-bit programs):
#
#   1. a package of the same programs with a lower version (2.00), then the
#      release's package over it: an upgrade that leaves one entry in Installed
#      apps, with the release's name, version and publisher and an uninstall;
#   2. the programs in %ProgramFiles%\VORN\KR-52T7Q-X Firmware Update\, byte for
#      byte the release's, the Start menu shortcut to the dialog program, and the
#      installed kr52t7q-fw.exe --version runs;
#   3. the older package again: refused, the release's stays as it was;
#   4. msiexec /x: no file, folder, shortcut, registry key or entry is left.
#
# Everything runs in build/msi-test/ (its own prefix and virtual display).
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$(pwd)
dist=$(realpath "${1:-dist}")
# shellcheck source=tests/e2e/e2e_lib.sh
source tests/e2e/e2e_lib.sh

fail() { e2e_fail "$*"; }
pass() { e2e_log "ok: $*"; }

suffix=""
name="VORN ODD FW Updater for KR-52T7Q-X"
if [ -f "$dist/TEST-IMAGE.txt" ]; then
  suffix="-test-image"
  name="$name (TEST BUILD)"
fi
version=$(sed -n 's/^project(VornOddFwUpdater VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
check_options=()
[ -z "$suffix" ] || check_options=(--test-image)

# e2e_log's name until e2e_setup sets it.
# shellcheck disable=SC2034
E2E_NAME=msi
for arch in x64 x86; do
  msi="kr52t7q-fw-$version-$arch$suffix.msi"
  [ -f "$dist/$msi" ] || fail "$dist holds no $msi"
  (cd "$dist" && grep -E "^[0-9a-f]{64}  $msi\$" SHA256SUMS | sha256sum -c --quiet) ||
    fail "SHA256SUMS does not list $msi with its checksum"
  bash scripts/package/package-msi.sh --check "$dist/$msi" --arch "$arch" "${check_options[@]}" \
    --dialog "$dist/updater-$arch$suffix.exe" --cli "$dist/kr52t7q-fw-$arch$suffix.exe" ||
    fail "$msi does not hold the release's programs or says the wrong thing"
  pass "$msi ($(stat -c %s "$dist/$msi") bytes) is listed in SHA256SUMS and holds the release's $arch programs"
done

msi="$dist/kr52t7q-fw-$version-x64$suffix.msi"
dialog="$dist/updater-x64$suffix.exe"
cli="$dist/kr52t7q-fw-x64$suffix.exe"
build="$repo/build/msi-test"
# A fresh prefix for each run: nothing installed before.
if [ -d "$build/e2e/wineprefix" ]; then
  WINEPREFIX="$build/e2e/wineprefix" "$WINESERVER" -k 2>/dev/null || true
  WINEPREFIX="$build/e2e/wineprefix" "$WINESERVER" -w 2>/dev/null || true
  rm -rf "$build/e2e/wineprefix"
fi
mkdir -p "$build"
e2e_setup "$build" msi

# The same programs as a lower version, to upgrade from.
old_dir="$E2E_RUN/old"
bash scripts/package/package-msi.sh --arch x64 "${check_options[@]}" --dialog "$dialog" --cli "$cli" \
  --version 2.00 --out "$old_dir" >/dev/null
old="$old_dir/$(basename "$msi")"

product_code() { msiinfo export "$1" Property | tr -d '\r' | awk -F '\t' '$1 == "ProductCode" { print $2 }'; }
new_code=$(product_code "$msi")
old_code=$(product_code "$old")
[ "$new_code" != "$old_code" ] || fail "the older package has the release's product code $new_code"
new_version=$(msiinfo export "$msi" Property | tr -d '\r' | awk -F '\t' '$1 == "ProductVersion" { print $2 }')

# msiexec ARGS...: Wine's msiexec with a verbose log; its exit code to RC.
RC=
msiexec() {
  local log=$1
  shift
  set +e
  "$WINE" msiexec "$@" /qn /l*v "$(e2e_winpath "$E2E_RUN/$log")" >"$E2E_RUN/msiexec.out" 2>&1
  RC=$?
  set -e
  "$WINESERVER" -w 2>/dev/null || true
  e2e_log "msiexec $* ended with $RC"
}

uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
# entries: the product codes in Installed apps whose name is ours.
entries() {
  "$WINE" reg query "$uninstall_key" /s 2>/dev/null | tr -d '\r' | awk -v name="$name" '
    /^HKEY_/ { key = $0; sub(/.*\\/, "", key) }
    $1 == "DisplayName" { $1 = ""; $2 = ""; sub(/^ +/, ""); if ($0 ~ /^VORN ODD FW Updater/) print key }'
}
# value CODE NAME: one value of the product's entry in Installed apps.
value() {
  "$WINE" reg query "$uninstall_key\\$1" /v "$2" 2>/dev/null | tr -d '\r' |
    awk -v name="$2" '$1 == name { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'
}
unix_path() { "$WINE" winepath -u "$1" 2>/dev/null | tr -d '\r'; }

program_files=$(unix_path 'C:\Program Files')
folder="$program_files/VORN/KR-52T7Q-X Firmware Update"

# --- 1. The older package, then the release's over it.
msiexec install-old.log /i "$(e2e_winpath "$old")"
[ "$RC" = 0 ] || fail "installing the older package ended with $RC"
[ "$(entries)" = "$old_code" ] || fail "after installing the older package Installed apps lists: $(entries)"
[ "$(value "$old_code" DisplayVersion)" = 2.00 ] || fail "the older package's entry says version $(value "$old_code" DisplayVersion)"

msiexec install.log /i "$(e2e_winpath "$msi")"
[ "$RC" = 0 ] || fail "installing $(basename "$msi") over the older package ended with $RC"
[ "$(entries)" = "$new_code" ] || fail "after the upgrade Installed apps lists: $(entries | tr '\n' ' ')(one entry, $new_code, expected)"
for pair in "DisplayName=$name" "DisplayVersion=$new_version" Publisher=VORN \
  "UninstallString=MsiExec.exe /X$new_code" NoModify=0x1 WindowsInstaller=0x1; do
  got=$(value "$new_code" "${pair%%=*}")
  [ "$got" = "${pair#*=}" ] || fail "the entry's ${pair%%=*} is '$got', not '${pair#*=}'"
done
pass "the upgrade from 2.00 left one entry in Installed apps: $name $new_version, VORN, MsiExec.exe /X$new_code"

# --- 2. What is installed.
cmp -s "$folder/updater.exe" "$dialog" || fail "$folder/updater.exe is not the release's $(basename "$dialog")"
cmp -s "$folder/kr52t7q-fw.exe" "$cli" || fail "$folder/kr52t7q-fw.exe is not the release's $(basename "$cli")"
held=$(cd "$folder" && find . -mindepth 1 | sort | tr '\n' ' ')
[ "$held" = "./kr52t7q-fw.exe ./updater.exe " ] || fail "the folder holds $held"
# The Start menu folder msiexec itself used (Wine takes the user's even for a
# per-machine package; Windows the one of all users).
menu=$(sed -n 's/^Property(S): ProgramMenuFolder = \(.*\)\r\{0,1\}$/\1/p' "$E2E_RUN/install.log" | head -n1)
[ -n "$menu" ] || fail "the install log does not name the Start menu folder"
shortcut="$(unix_path "$menu")/VORN ODD FW Updater for KR-52T7Q-X.lnk"
[ -f "$shortcut" ] || fail "no shortcut $shortcut"
grep -aqF 'C:\Program Files\VORN\KR-52T7Q-X Firmware Update\updater.exe' "$shortcut" ||
  fail "the shortcut does not start the installed updater.exe"
set +e
"$WINE" "$(e2e_winpath "$folder/kr52t7q-fw.exe")" --version </dev/null >"$E2E_RUN/version.out" 2>&1
rc=$?
set -e
said=$(tr -d '\r' <"$E2E_RUN/version.out")
if [ "$rc" != 0 ] || [[ "$said" != "kr52t7q-fw $version (Windows x64)"* ]]; then
  fail "the installed kr52t7q-fw.exe --version ended with $rc and said: $said"
fi
pass "installed: updater.exe and kr52t7q-fw.exe (the release's), the shortcut in $menu; kr52t7q-fw.exe --version: $said"
# The event source of kr52t7q-fw.exe's results, its messages the installed program's.
event_key='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\kr52t7q-fw'
event_value() {
  "$WINE" reg query "$event_key" /v "$1" 2>/dev/null | tr -d '\r' |
    awk -v name="$1" '$1 == name { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'
}
[ "$(event_value EventMessageFile)" = 'C:\Program Files\VORN\KR-52T7Q-X Firmware Update\kr52t7q-fw.exe' ] ||
  fail "the event source's EventMessageFile is '$(event_value EventMessageFile)'"
[ "$(event_value TypesSupported)" = 0x7 ] || fail "the event source's TypesSupported is '$(event_value TypesSupported)'"
pass "the event source kr52t7q-fw is registered with the installed kr52t7q-fw.exe as its message file"

# --- 3. The older package refuses to replace the release's.
msiexec downgrade.log /i "$(e2e_winpath "$old")"
[ "$RC" != 0 ] || fail "the older package installed over the release's"
[ "$(entries)" = "$new_code" ] || fail "after the refused downgrade Installed apps lists: $(entries | tr '\n' ' ')"
cmp -s "$folder/kr52t7q-fw.exe" "$cli" || fail "the refused downgrade changed the installed kr52t7q-fw.exe"
grep -aq '^Property(S): WIX_DOWNGRADE_DETECTED = ' "$E2E_RUN/downgrade.log" ||
  fail "the refusal was not the package's own downgrade rule"
pass "the older package was refused (exit code $RC); the release's stays installed"

# --- 4. Removal leaves nothing.
msiexec uninstall.log /x "$(e2e_winpath "$msi")"
[ "$RC" = 0 ] || fail "msiexec /x ended with $RC"
[ -z "$(entries)" ] || fail "after the removal Installed apps still lists: $(entries | tr '\n' ' ')"
[ ! -e "$program_files/VORN" ] || fail "the removal left $(find "$program_files/VORN" | tr '\n' ' ')"
[ ! -e "$shortcut" ] || fail "the removal left the shortcut"
if "$WINE" reg query 'HKLM\Software\VORN' >/dev/null 2>&1; then
  fail "the removal left the registry key HKLM\\Software\\VORN"
fi
if "$WINE" reg query "$event_key" /v EventMessageFile >/dev/null 2>&1; then
  fail "the removal left the event source's message file"
fi
pass "msiexec /x removed the programs, the VORN folder, the shortcut, the registry key, the event source and the entry"
e2e_log PASS
