#!/usr/bin/env bash
# End-to-end cases of the Windows programs under Wine, one per run:
#
#   run_e2e.sh CASE
#
# Environment (set by CTest): E2E_BUILD_DIR, UPDATER_EXE, UPDATER_SIM_EXE,
# GUI_DRIVER_EXE; for the drive-* cases also UPDATER_E2E_EXE (updater-e2e.exe, built
# with FLASH_IMAGE, which flashes only the stand-in drive), SGDRIVE_SO and PROBE_EXE. Screenshots go to
# $E2E_BUILD_DIR/e2e/screenshots.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/e2e_lib.sh
source "$HERE/e2e_lib.sh"
e2e_own_mounts "$0" "$@"
# shellcheck source=tests/e2e/harness.sh
source "$HERE/harness.sh"

CASE=${1:?usage: run_e2e.sh CASE}
: "${E2E_BUILD_DIR:?}" "${UPDATER_EXE:?}" "${GUI_DRIVER_EXE:?}"

# Identities of the default scenario's simulated drives (vendor 8, product 16,
# revision 4 characters): an ordinary DVD writer at D: and the target at E:.
DVD_ENTRY="0 : ASTRAL  DVD-RW DR8S     1.02"
TARGET_ENTRY="1 : VORN    KR-52T7Q-X      D110"

START_MS=20000  # launch to visible dialog, cold Wine server included
FLASH_MS=120000 # START to the success box: download, then the drive's write

case_product_no_drives_exit() {
  e2e_cdrom off
  e2e_start "$UPDATER_EXE"
  e2e_drive dialog $START_MS entries 0 selected -1 range 0 100 pos 0 buttons on \
    shot idle click exit exit 0 10000
  e2e_wait_exit 0 10
}

case_product_escape_keeps_dialog() {
  e2e_cdrom off
  e2e_start "$UPDATER_EXE"
  e2e_drive dialog $START_MS escape alive 1500 escape alive 500 buttons on \
    end-session allow click exit exit 0 10000
  e2e_wait_exit 0 10
}

case_product_close_command_ends() {
  e2e_cdrom off
  e2e_start "$UPDATER_EXE"
  e2e_drive dialog $START_MS sysclose exit 0 10000
  e2e_wait_exit 0 10
}

case_product_no_target() {
  e2e_cdrom off
  e2e_start "$UPDATER_EXE"
  e2e_drive dialog $START_MS click start \
    box Error "$(msg kMessageNoTargetDrive)" owned 10000 shot no-target ok \
    wait-buttons on 5000 alive 300 click exit exit 0 10000
  e2e_wait_exit 0 10
}

# The real device calls on a drive letter that Wine reports as a CD-ROM: the
# pass-through call is refused, the executor says so, the entry has no name.
case_product_cdrom_letter() {
  e2e_cdrom on
  e2e_start "$UPDATER_EXE"
  e2e_drive box ERROR 'DeviceIoControl Error: Error Code 50\nI can'"'"'t issue Command through SPTI' \
    owned $START_MS shot executor-box ok dialog 10000 entries 1 entry 0 "0 : " selected 0 buttons on \
    shot cdrom-letter click exit exit 0 10000
  e2e_wait_exit 0 10
  e2e_cdrom off
}

# The program downloaded into a folder that also holds a stand-in for each DLL it
# imports outside the KnownDLLs (comctl32.dll), with Wine told to prefer them as
# Windows' search order would: none of them runs, and the program works as usual.
case_product_planted_dlls() {
  e2e_cdrom off
  e2e_plant_dlls "$UPDATER_EXE"
  [ "$E2E_PLANTED" = comctl32.dll ] || e2e_fail "planted '$E2E_PLANTED', expected comctl32.dll"
  e2e_start "$E2E_PLANTED_EXE" WINEDLLOVERRIDES="$E2E_PLANTED_OVERRIDES"
  local rc=0
  (e2e_drive dialog $START_MS entries 0 range 0 100 buttons on click exit exit 0 10000) || rc=$?
  e2e_expect_no_planted_dll_ran
  [ "$rc" = 0 ] || e2e_fail "the program did not work from the download folder"
  e2e_wait_exit 0 10
}

case_sim_default_list() {
  e2e_start "$UPDATER_SIM_EXE"
  e2e_drive dialog $START_MS entries 2 entry 0 "$DVD_ENTRY" entry 1 "$TARGET_ENTRY" \
    selected 0 range 0 100 pos 0 buttons on no-box 300 shot list click exit exit 0 10000
  e2e_wait_exit 0 10
}

# The dialog at 100 %, 150 % and 200 % (96, 144 and 192 DPI): every control inside
# the client area, none over another, each in the dialog's font, and the logo drawn
# for that scale. Screenshots sim-dpi-96.png, sim-dpi-144.png, sim-dpi-192.png.
case_sim_dpi() {
  local dpi logo
  for dpi in 96 144 192; do
    case $dpi in 96) logo="166 37" ;; 144) logo="249 56" ;; 192) logo="332 74" ;; esac
    e2e_set_dpi "$dpi"
    e2e_start "$UPDATER_SIM_EXE"
    # shellcheck disable=SC2086 # the logo's width and height
    e2e_drive dialog $START_MS entries 2 select 1 layout logo $logo shot "$dpi" \
      click exit exit 0 10000
    e2e_wait_exit 0 10
  done
  e2e_set_dpi 96
}

case_sim_trace() {
  local trace=$E2E_RUN/trace.txt
  rm -f "$trace"
  e2e_start "$UPDATER_SIM_EXE" UPDATER_SIM_TRACE="$(e2e_winpath "$trace")"
  e2e_drive dialog $START_MS entries 2 click exit exit 0 10000
  e2e_wait_exit 0 10
  [ -f "$trace" ] || e2e_fail "no trace file"
  # List building names D: then E: with one INQUIRY each (6-byte CDB, 192
  # bytes in, 2 s); D:'s handle is closed before E: is opened.
  local expected actual
  expected=$(printf '%s\n' \
    'open D passthrough' \
    'cmd D cdb=12000000C000000000000000 dir=in len=192 timeout=2 status=00' \
    'close D' \
    'open E passthrough' \
    'cmd E cdb=12000000C000000000000000 dir=in len=192 timeout=2 status=00')
  actual=$(tr -d '\r' <"$trace" | sed -E 's/^cmd t=[0-9]+ /cmd /')
  if [ "$actual" != "$expected" ]; then
    printf 'expected:\n%s\nactual:\n%s\n' "$expected" "$actual" >&2
    e2e_fail "the trace of list building differs"
  fi
}

case_sim_flash() {
  local trace=$E2E_RUN/trace.txt
  rm -f "$trace"
  e2e_start "$UPDATER_SIM_EXE" UPDATER_SIM_TRACE="$(e2e_winpath "$trace")"
  e2e_drive dialog $START_MS entry 1 "$TARGET_ENTRY" select 1 selected 1 shot before \
    click start wait-buttons off 2000 wait-pos 40 60 $FLASH_MS shot midway \
    watch-progress OK $FLASH_MS box OK "$(msg kMessageUpdated)" owned 5000 \
    buttons off shot success ok exit 0 15000
  e2e_wait_exit 0 10
  # The whole image went to the target, and notification came back on.
  tr -d '\r' <"$E2E_RUN/trace.txt" >"$trace.lf"
  trace=$trace.lf
  local chunks
  chunks=$(grep -c '^cmd t=[0-9]* E cdb=3B06' "$trace" || true)
  [ "$chunks" = 128 ] || e2e_fail "$chunks download chunks in the trace, expected 128"
  grep -q '^mcn E 1$' "$trace" || e2e_fail "notification was not switched off"
  [ "$(grep '^mcn ' "$trace" | tail -n1)" = "mcn E 0" ] || e2e_fail "notification not on at the end"
  if grep -q ' D cdb=3B' "$trace"; then e2e_fail "the DVD drive was written to"; fi
  # The last two commands: the tray close, then the INQUIRY that confirmed the new firmware.
  local last
  last=$(grep '^cmd ' "$trace" | tail -n2 | sed -E 's/^cmd t=[0-9]+ E cdb=([0-9A-F]{10}).*/\1/' | tr '\n' ' ')
  [ "$last" = "1B00000003 1200000060 " ] || e2e_fail "no confirmation after the tray close: $last"
}

case_sim_prepare_fails() {
  e2e_start "$UPDATER_SIM_EXE" UPDATER_SIM_SCENARIO=prepare-fails
  e2e_drive dialog $START_MS click start box Error "$(msg kMessageFailurePrepare)" owned 30000 \
    buttons off shot failure ok wait-buttons on 5000 alive 500 pos 0 \
    click exit exit 0 10000
  e2e_wait_exit 0 10
}

case_sim_close_refused_during_flash() {
  e2e_start "$UPDATER_SIM_EXE"
  e2e_drive dialog $START_MS select 1 click start wait-pos 5 80 $FLASH_MS \
    sysclose close escape end-session refuse alive 1000 buttons off \
    watch-progress OK $FLASH_MS box OK "$(msg kMessageUpdated)" owned 5000 \
    ok exit 0 15000
  e2e_wait_exit 0 10
}

case_sim_unknown_scenario() {
  e2e_start "$UPDATER_SIM_EXE" UPDATER_SIM_SCENARIO=no-such-scenario
  e2e_drive box "VORN ODD FW Updater - simulation" \
    'Unknown simulation scenario "no-such-scenario" in UPDATER_SIM_SCENARIO.\n\nKnown scenarios:\n    default\n*' \
    unowned $START_MS ok exit 2 10000
  e2e_wait_exit 2 10
}

# The recording stand-in for the system's annotation service (acc_prop_recorder.dll),
# copied into the case's folder and registered in its prefix as the server of the
# class the program asks COM for; it writes each call to ACC_CALLS.
ACC_CLSID='{B5F8350B-0548-48B1-A6EE-88BD00B4A5E7}'
ACC_CALLS=
acc_register_recorder() {
  : "${ACC_RECORDER_DLL:?}"
  mkdir -p "$E2E_RUN/acc"
  cp "$ACC_RECORDER_DLL" "$E2E_RUN/acc/acc_prop_recorder.dll"
  ACC_CALLS=$E2E_RUN/acc/acc_prop_recorder.dll.calls.txt
  rm -f "$ACC_CALLS"
  local key="HKLM\\Software\\Classes\\CLSID\\$ACC_CLSID\\InprocServer32"
  "$WINE" reg add "$key" /ve /t REG_SZ /d "$(e2e_winpath "$E2E_RUN/acc/acc_prop_recorder.dll")" /f \
    >/dev/null 2>&1 || e2e_fail "cannot register the recording annotation service"
  "$WINE" reg add "$key" /v ThreadingModel /t REG_SZ /d Both /f >/dev/null 2>&1 ||
    e2e_fail "cannot register the recording annotation service"
}

# The controls' names for a screen reader, as the recording annotation service
# receives them: each name on its control (id, class and text) from the dialog's
# thread in a single-threaded apartment once the list is built, and each cleared on
# the same control when the dialog closes (the list's text is then the entry chosen
# meanwhile), with the service released.
case_sim_accessible_names() {
  acc_register_recorder
  e2e_start "$UPDATER_SIM_EXE"
  e2e_drive dialog $START_MS entries 2 selected 0 no-box 300 select 1 selected 1 \
    click exit exit 0 10000
  e2e_wait_exit 0 10
  [ -f "$ACC_CALLS" ] || e2e_fail "the program did not use the annotation service"
  local on='object=CLIENT child=SELF thread=dialog' expected actual
  expected=$(printf '%s\n' \
    'CreateInstance apartment=STA' \
    "SetHwndPropStr control=1014 class=Button text=\"S T A R T\" $on prop=NAME value=\"Start\"" \
    "SetHwndPropStr control=1015 class=Button text=\"E X I T\" $on prop=NAME value=\"Exit\"" \
    "SetHwndPropStr control=1001 class=ComboBox text=\"${DVD_ENTRY}\" $on prop=NAME value=\"Optical drive\"" \
    "SetHwndPropStr control=1009 class=msctls_progress32 text=\"\" $on prop=NAME value=\"Firmware update progress\"" \
    "ClearHwndProps control=1014 class=Button text=\"S T A R T\" $on props=NAME" \
    "ClearHwndProps control=1015 class=Button text=\"E X I T\" $on props=NAME" \
    "ClearHwndProps control=1001 class=ComboBox text=\"${TARGET_ENTRY}\" $on props=NAME" \
    "ClearHwndProps control=1009 class=msctls_progress32 text=\"\" $on props=NAME" \
    'Release last')
  actual=$(cat "$ACC_CALLS")
  printf 'the annotation service received:\n%s\n' "$actual" >&2
  if [ "$actual" != "$expected" ]; then
    printf 'expected:\n%s\n' "$expected" >&2
    e2e_fail "the controls' names differ"
  fi
}

# No annotation service to be had (its registered server file is missing, as on a
# damaged system): the names are not set, and the dialog works as it always has,
# with no message.
case_sim_no_annotation_service() {
  local key="HKLM\\Software\\Classes\\CLSID\\$ACC_CLSID\\InprocServer32"
  "$WINE" reg add "$key" /ve /t REG_SZ /d 'C:\windows\system32\no-such-oleacc.dll' /f \
    >/dev/null 2>&1 || e2e_fail "cannot change the annotation service's registration"
  e2e_start "$UPDATER_SIM_EXE" WINEDEBUG=-all,err+ole
  e2e_drive dialog $START_MS entries 2 selected 0 range 0 100 buttons on no-box 500 \
    select 1 selected 1 alive 300 click exit exit 0 10000
  e2e_wait_exit 0 10
  # COM's own error line: the program did ask for the service.
  grep -qi 'no class object {b5f8350b-0548-48b1-a6ee-88bd00b4a5e7}' "$E2E_RUN/app.log" ||
    e2e_fail "the program did not ask COM for the annotation service"
}

# --- the real program over the drive below the system call (tests/e2e/sgdrive) ---
#
# D: is the ordinary drive and E: the target, mapped as docs/wine.md tells a Linux
# user; the preloaded sgdrive.so answers Wine's SG_IO calls on their files and
# writes its log and the image it received to $DRIVE_OUT.

WRITE_MS=4000 # the target's write after commit

# The checks end the case with the failure.
fail() { e2e_fail "$*"; }

# DRIVE_ENV: VAR=VALUE words for e2e_start that preload the drive, with an
# optional fault (SGDRIVE_FAULT) and identity (SGDRIVE_IDENTITY).
drive_env() {
  standin_env "$SGDRIVE_SO" "$TARGET" "$ORDINARY" "$DRIVE_OUT" \
    "SGDRIVE_WRITE_MS=$WRITE_MS" "SGDRIVE_FAULT=${1:-}" "SGDRIVE_IDENTITY=${2:-}"
}

drive_teardown() {
  e2e_unmap_cdrom d e
}

# The dialog names both drives whatever follows: its log is never empty.
drive_expect_log() {
  [ -f "$DRIVE_OUT/log.txt" ] || e2e_fail "the drive logged nothing"
  expect_drive_log "$1"
}

drive_log_lines in out
# The drive log of a whole update, from the naming to the confirmation.
WHOLE_UPDATE="$NAMING
$QUALIFY
$TRAY_OPEN
$FLASHED"

# What Wine hands back in the request block, as the probe reads it: the header
# size as the returned count, the status byte, the transfer length less what the
# drive did not return (none after CHECK CONDITION), the sense bytes written, and
# the sense area left alone on GOOD (the probe fills it with EE).
case_drive_request_block() {
  standin_wine_drives $START_MS
  local expected actual
  expected='inquiry: returned=56 status=00 length=96 senselen=0 sense=EEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEE
read-buffer: returned=56 status=00 length=256 senselen=0 sense=EEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEE
test-unit-ready: returned=56 status=02 length=0 senselen=18 sense=700002000000000A000000003A0100000000EEEEEEEEEEEE
block: header=56 sense-offset=60 size=96'
  drive_env
  actual=$(env "${DRIVE_ENV[@]}" "$WINE" "$PROBE_EXE" '\\.\E:' 2>"$E2E_RUN/probe.log" | tr -d '\r')
  if [ "$actual" != "$expected" ]; then
    printf 'expected:\n%s\nactual:\n%s\n' "$expected" "$actual" >&2
    e2e_fail "Wine hands back another request block"
  fi
  drive_expect_log '1 target cdb=12000000C000 dir=in len=192 timeout=2000 -> good
1 target cdb=3C06001EC000000100000000 dir=in len=256 timeout=60000 -> good
1 target cdb=000000000000000000000000 dir=in len=0 timeout=5000 -> check 02/3A/01'
  drive_teardown
}

# A whole update as a user does it, through Wine's pass-through to the drive: the
# image it received is the program's resource 109, the drive confirms the new
# firmware after its reset, and the ordinary drive was only named.
case_drive_flash() {
  standin_wine_drives $START_MS
  drive_env
  e2e_start "$UPDATER_E2E_EXE" "${DRIVE_ENV[@]}"
  e2e_drive dialog $START_MS entries 2 entry 0 "$DVD_ENTRY" entry 1 "$TARGET_ENTRY" \
    select 1 selected 1 click start wait-buttons off 2000 \
    watch-progress OK $FLASH_MS box OK "$(msg kMessageUpdated)" owned 10000 \
    buttons off shot drive-success ok exit 0 15000
  e2e_wait_exit 0 10
  drive_expect_log "$WHOLE_UPDATE"
  PYTHONPATH="$HERE/../../scripts" python3 -m winbin.pe_resources extract "$UPDATER_E2E_EXE" 109 \
    "$E2E_RUN/resource109.bin" || e2e_fail "cannot read resource 109"
  cmp "$E2E_RUN/resource109.bin" "$DRIVE_OUT/image.bin" ||
    e2e_fail "the drive received another image than resource 109"
  drive_teardown
}

# A whole update with the keyboard alone, as a user who cannot use a mouse runs it,
# with Wine's own annotation service, which answers every call with E_NOTIMPL (its
# fixme lines show that the program asked it): Tab round to the list, Down to the
# VORN drive, Tab to START, Space, Enter on the closing box. Escape does nothing.
case_drive_keyboard_flash() {
  standin_wine_drives $START_MS
  drive_env
  e2e_start "$UPDATER_E2E_EXE" "${DRIVE_ENV[@]}" WINEDEBUG=-all,fixme+oleacc
  e2e_drive dialog $START_MS entries 2 focus list 5000 selected 0 \
    key escape key tab focus start 5000 alive 300 buttons on \
    key tab focus exit 5000 key tab focus list 5000 \
    key down key tab focus start 5000 selected 1 key space wait-buttons off 5000 \
    watch-progress OK $FLASH_MS box OK "$(msg kMessageUpdated)" owned 10000 \
    focus ok 5000 key enter exit 0 15000
  e2e_wait_exit 0 10
  drive_expect_log "$WHOLE_UPDATE"
  # Wine's service was asked for each name (object -4 is the client area, child 0
  # the control itself), refused them all, and nothing was cleared.
  local name='{608d3df8-8128-4aa7-a428-f55e49267291}' expected actual
  expected=$(printf '%s\n' "4294967292 0 $name L\"Start\"" "4294967292 0 $name L\"Exit\"" \
    "4294967292 0 $name L\"Optical drive\"" "4294967292 0 $name L\"Firmware update progress\"")
  actual=$(tr -d '\r' <"$E2E_RUN/app.log" | sed -nE \
    's/^[0-9a-f]+:fixme:oleacc:AccPropServices_SetHwndPropStr \([0-9A-Fa-f]+ (.*)\)$/\1/p')
  if [ "$actual" != "$expected" ]; then
    printf 'expected:\n%s\nactual:\n%s\n' "$expected" "$actual" >&2
    e2e_fail "Wine's annotation service was not asked for the four names"
  fi
  if grep -q 'ClearHwndProps' "$E2E_RUN/app.log"; then
    e2e_fail "names that were never set were cleared"
  fi
  drive_teardown
}

case_drive_prepare_fails() {
  standin_wine_drives $START_MS
  drive_env prepare:check=05/24/00
  e2e_start "$UPDATER_E2E_EXE" "${DRIVE_ENV[@]}"
  e2e_drive dialog $START_MS select 1 click start box Error "$(msg kMessageFailurePrepare)" owned 30000 \
    ok wait-buttons on 5000 alive 300 click exit exit 0 10000
  e2e_wait_exit 0 10
  drive_expect_log "$NAMING
$QUALIFY
$TRAY_OPEN
1 $PREPARE check 05/24/00"
  drive_teardown
}

# The drive goes away in the middle of the download: Wine turns ENODEV into
# error 31, and nothing more reaches the drive.
case_drive_gone_mid_download() {
  standin_wine_drives $START_MS
  drive_env chunk=40:enodev
  e2e_start "$UPDATER_E2E_EXE" "${DRIVE_ENV[@]}"
  e2e_drive dialog $START_MS select 1 click start \
    box ERROR 'DeviceIoControl Error: Error Code 31\nI can'"'"'t issue Command through SPTI' \
    owned 30000 shot drive-gone ok box Error "$(msg kMessageFailureChunk)" owned 10000 ok \
    wait-buttons on 5000 alive 300 click exit exit 0 10000
  e2e_wait_exit 0 10
  drive_expect_log "$NAMING
$QUALIFY
$TRAY_OPEN
$GONE_AT_CHUNK_40"
  drive_teardown
}

# What a Linux user without CAP_SYS_RAWIO sees: the kernel refuses WRITE BUFFER
# with EPERM (Wine: error 5) while the other commands pass.
case_drive_without_rawio() {
  standin_wine_drives $START_MS
  drive_env write-buffer:eperm
  e2e_start "$UPDATER_E2E_EXE" "${DRIVE_ENV[@]}"
  e2e_drive dialog $START_MS select 1 click start \
    box ERROR 'DeviceIoControl Error: Error Code 5\nI can'"'"'t issue Command through SPTI' \
    owned 30000 shot drive-no-rawio ok box Error "$(msg kMessageFailurePrepare)" owned 10000 ok \
    wait-buttons on 5000 alive 300 click exit exit 0 10000
  e2e_wait_exit 0 10
  drive_expect_log "$NAMING
$QUALIFY
$TRAY_OPEN
1 $PREPARE errno EPERM"
  drive_teardown
}

# The default build carries the generated test image: the drive qualifies, then
# the program refuses before anything else reaches it.
case_drive_test_image_refused() {
  standin_wine_drives $START_MS
  drive_env
  e2e_start "$UPDATER_EXE" "${DRIVE_ENV[@]}"
  e2e_drive dialog $START_MS select 1 click start \
    box Error "$(msg kMessageTestImage)" \
    owned 30000 shot drive-test-image ok wait-buttons on 5000 alive 500 click exit exit 0 10000
  e2e_wait_exit 0 10
  drive_expect_log "$NAMING
$QUALIFY"
  drive_teardown
}

# A copy of the flasher with one byte of its embedded image changed (a damaged
# download): the drive qualifies, then the program refuses before the tray opens.
case_drive_damaged_program_refused() {
  standin_wine_drives $START_MS
  PYTHONPATH="$HERE/../../scripts" python3 -m winbin.pe_resources extract "$UPDATER_E2E_EXE" 109 \
    "$E2E_RUN/resource109.bin" || e2e_fail "cannot read resource 109"
  python3 "$HERE/damage_program.py" "$UPDATER_E2E_EXE" "$E2E_RUN/resource109.bin" \
    "$E2E_RUN/updater-e2e-damaged.exe" || e2e_fail "cannot make the damaged copy"
  drive_env
  e2e_start "$E2E_RUN/updater-e2e-damaged.exe" "${DRIVE_ENV[@]}"
  e2e_drive dialog $START_MS select 1 click start box Error "$(msg kMessageImageNotLoaded)" \
    owned 30000 shot drive-damaged-program ok wait-buttons on 5000 alive 500 \
    click exit exit 0 10000
  e2e_wait_exit 0 10
  drive_expect_log "$NAMING
$QUALIFY"
  drive_teardown
}

# One program at a time: a second copy says so and ends before it names a drive; a copy
# that was killed leaves the machine-wide lock free for the next one.
case_drive_second_copy() {
  standin_wine_drives $START_MS
  drive_env
  e2e_start "$UPDATER_EXE" "${DRIVE_ENV[@]}"
  local first=$E2E_APP_PID
  e2e_drive dialog $START_MS entries 2
  e2e_start "$UPDATER_EXE" "${DRIVE_ENV[@]}"
  e2e_drive box Error "$(msg kMessageAnotherCopy)" \
    unowned $START_MS shot drive-second-copy ok exit 0 10000
  e2e_wait_exit 0 10
  # The first copy crashes: its lock is abandoned, which counts as free.
  kill -KILL "$first"
  wait "$first" 2>/dev/null || true
  e2e_start "$UPDATER_EXE" "${DRIVE_ENV[@]}"
  e2e_drive dialog $START_MS entries 2 no-box 500 click exit exit 0 10000
  e2e_wait_exit 0 10
  # Only the first and the third copy named the drives.
  drive_expect_log "$NAMING
$NAMING"
  drive_teardown
}

# The tests' flasher carries a generated image: a drive that does not answer with
# the stand-in's identity, as a real drive would not, qualifies and is then refused
# like the product with the test image refuses, and is sent nothing more.
case_drive_e2e_flasher_other_drive() {
  standin_wine_drives $START_MS
  drive_env "" plain
  e2e_start "$UPDATER_E2E_EXE" "${DRIVE_ENV[@]}"
  e2e_drive dialog $START_MS select 1 click start \
    box Error "$(msg kMessageTestImage)" \
    owned 30000 shot drive-e2e-flasher-refused ok wait-buttons on 5000 alive 500 \
    click exit exit 0 10000
  e2e_wait_exit 0 10
  drive_expect_log "$NAMING
$QUALIFY"
  drive_teardown
}

fn="case_${CASE//-/_}"
declare -F "$fn" >/dev/null || { echo "unknown case $CASE" >&2; exit 2; }
e2e_setup "$E2E_BUILD_DIR" "$CASE"
"$fn"
e2e_log "PASS"
