#!/usr/bin/env bash
# End-to-end cases of the Windows programs under Wine, one per run:
#
#   run_e2e.sh CASE
#
# Environment (set by CTest): E2E_BUILD_DIR, UPDATER_EXE, UPDATER_SIM_EXE,
# GUI_DRIVER_EXE. Screenshots go to $E2E_BUILD_DIR/e2e/screenshots.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/e2e_lib.sh
source "$HERE/e2e_lib.sh"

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
        box Error "There is no target drive." owned 10000 shot no-target ok \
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

case_sim_default_list() {
    e2e_start "$UPDATER_SIM_EXE"
    e2e_drive dialog $START_MS entries 2 entry 0 "$DVD_ENTRY" entry 1 "$TARGET_ENTRY" \
        selected 0 range 0 100 pos 0 buttons on no-box 300 shot list click exit exit 0 10000
    e2e_wait_exit 0 10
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
        watch-progress OK $FLASH_MS box OK "FW Updating Completed Sucessfully" owned 5000 \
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
    e2e_drive dialog $START_MS click start box Error "Updating Failure #3." owned 30000 \
        buttons off shot failure ok wait-buttons on 5000 alive 500 pos 0 \
        click exit exit 0 10000
    e2e_wait_exit 0 10
}

case_sim_close_refused_during_flash() {
    e2e_start "$UPDATER_SIM_EXE"
    e2e_drive dialog $START_MS select 1 click start wait-pos 5 80 $FLASH_MS \
        sysclose close escape end-session refuse alive 1000 buttons off \
        watch-progress OK $FLASH_MS box OK "FW Updating Completed Sucessfully" owned 5000 \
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

fn="case_${CASE//-/_}"
declare -F "$fn" >/dev/null || { echo "unknown case $CASE" >&2; exit 2; }
e2e_setup "$E2E_BUILD_DIR" "$CASE"
"$fn"
e2e_log "PASS"
