#!/usr/bin/env bash
# End-to-end cases of kr52t7q-fw.exe under Wine, one per run:
#
#   run_wine.sh CASE
#
# As the dialog's drive cases do (tests/e2e/run_e2e.sh): D: is an ordinary drive
# and E: the target, mapped as docs/wine.md tells a Linux user, and the preloaded
# stand-in drive answers Wine's SG_IO calls on their files. Environment (set by
# CTest): WINE, E2E_BUILD_DIR, CLI_EXE (the default build: the test image),
# CLI_FLASH_EXE (built with FLASH_IMAGE), SGDRIVE_SO, GUI_DRIVER_EXE.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/e2e_lib.sh
source "$HERE/../e2e_lib.sh"
e2e_own_mounts "$0" "$@"
# shellcheck source=tests/e2e/harness.sh
source "$HERE/../harness.sh"

CASE=${1:?usage: run_wine.sh CASE}
: "${E2E_BUILD_DIR:?}" "${CLI_EXE:?}" "${CLI_FLASH_EXE:?}" "${FLASH_IMAGE:?}" "${SGDRIVE_SO:?}"

START_MS=20000
RC=

# A failed check shows the run's streams and ends the case.
fail() {
  show_streams
  e2e_fail "$*"
}

# run FAULT PROGRAM ARGS...: the program under Wine with the drive preloaded, its
# standard input not a terminal, its streams to out.txt and err.txt (line ends as
# on Linux), its exit code to RC.
run() {
  local fault=$1
  shift
  standin_env "$SGDRIVE_SO" "$TARGET" "$ORDINARY" "$DRIVE_OUT" "SGDRIVE_WRITE_MS=3000" \
    "SGDRIVE_FAULT=$fault" "SGDRIVE_FIRMWARE=$E2E_RUN/firmware.bin"
  set +e
  env "${DRIVE_ENV[@]}" "$WINE" "$@" </dev/null >"$E2E_RUN/out.raw" 2>"$E2E_RUN/err.raw"
  RC=$?
  set -e
  tr -d '\r' <"$E2E_RUN/out.raw" >"$E2E_RUN/out.txt"
  tr -d '\r' <"$E2E_RUN/err.raw" >"$E2E_RUN/err.txt"
  e2e_log "$(basename "$2") ${*:2} ended with $RC"
}

drive_log_lines in out

case_list() {
  standin_wine_drives $START_MS
  run "" "$CLI_EXE" list
  expect_rc 0
  expect_out "D:  0 : ASTRAL  DVD-RW DR8S     1.02  not a target
E:  1 : VORN    KR-52T7Q-X      D110  target"
  expect_drive_log "$NAMING"
  # Named, the letter alone is listed; a letter that is no optical drive is said so.
  run "" "$CLI_EXE" list E: C:
  expect_rc 2
  expect_out "E:  1 : VORN    KR-52T7Q-X      D110  target"
  expect_err_has "Error: C: is not an optical drive."
}

case_check() {
  standin_wine_drives $START_MS
  run "" "$CLI_EXE" check
  expect_rc 3
  expect_out "Checking E: (VORN KR-52T7Q-X D110)
This drive needs the firmware update."
  expect_drive_log "$NAMING
$QUALIFY"
  run "" "$CLI_EXE" check D:
  expect_rc 2
  expect_err_has "Error: $(msg kMessageNotTargetDrive)"
}

# A whole update with its log; the drive received resource 109 and confirmed it.
case_flash() {
  standin_wine_drives $START_MS
  local log=$E2E_RUN/update.log
  run "" "$CLI_FLASH_EXE" update E: --yes --log "$(e2e_winpath "$log")"
  expect_rc 0
  expect_drive_log "$NAMING
$QUALIFY
$QUALIFY
$TRAY_OPEN
$FLASHED"
  cmp "$FLASH_IMAGE" "$DRIVE_OUT/image.bin" || e2e_fail "the drive received another image than resource 109"
  grep -qx "$(msg kMessageUpdated)" "$E2E_RUN/out.txt" || fail "no success on standard output"
  # What changed: "->" on the Windows console, whose code page is not UTF-8; the
  # UTF-8 log has the arrow itself.
  [ "$(tail -n1 "$E2E_RUN/out.txt" | tr -d '\r')" = "E: firmware D110 -> E202" ] ||
    fail "no firmware before and after on standard output"
  grep -qx 'Sending the firmware: 128/128 chunks' "$E2E_RUN/out.txt" || fail "no progress lines"
  local line
  ! grep -qvE '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z ' "$log" ||
    e2e_fail "a log line without its time"
  for line in 'kr52t7q-fw 2.01 (Windows x64): update E: --yes --log' 'drive E: (VORN    KR-52T7Q-X      D110)' \
    'qualification: INQUIRY: revision D110' 'Opening the tray' 'tray: TEST UNIT READY: status 02h, sense 02/3A/02' \
    'Preparing the drive for the download' 'Sending the firmware: 128/128 chunks' \
    'commit: the drive is told to write the firmware' 'progress: ' 'The drive has reset' \
    'Closing the tray' 'confirmation: INQUIRY: revision E202' \
    "message: OK: $(msg kMessageUpdated)" 'E: firmware D110 → E202'; do
    grep -qF -- "$line" "$log" || e2e_fail "the log lacks: $line"
  done
  [ "$(tail -n1 "$log" | cut -d' ' -f2-)" = "exit code 0" ] || e2e_fail "the log does not end with the exit code"

  run "" "$CLI_EXE" check E:
  expect_rc 0
  expect_out "Checking E: (VORN KR-52T7Q-X E202)
$(msg kMessageUpToDate)"
}

# The drive goes away mid-download: Wine turns ENODEV into error 31.
case_drive_gone_mid_download() {
  standin_wine_drives $START_MS
  local log=$E2E_RUN/update.log
  run chunk=40:enodev "$CLI_FLASH_EXE" update --yes --log "$(e2e_winpath "$log")"
  expect_rc 14
  expect_err_has "ERROR: DeviceIoControl Error: Error Code 31
       I can't issue Command through SPTI"
  expect_err_has "Error: $(msg kMessageFailureChunk)"
  expect_drive_log "$NAMING
$QUALIFY
$QUALIFY
$TRAY_OPEN
$GONE_AT_CHUNK_40"
  grep -qF 'message: ERROR: DeviceIoControl Error: Error Code 31 / I can'"'"'t issue Command through SPTI' "$log" ||
    e2e_fail "the log lacks the executor's message"
  grep -qF "message: Error: $(msg kMessageFailureChunk)" "$log" || e2e_fail "the log lacks the failure"
  [ "$(tail -n1 "$log" | cut -d' ' -f2-)" = "exit code 14" ] || e2e_fail "the log does not end with the exit code"
}

case_log_not_writable() {
  standin_wine_drives $START_MS
  run "" "$CLI_FLASH_EXE" update --yes --log 'C:\no-such-folder\update.log'
  expect_rc 73
  expect_err_has 'Error: The log file C:\no-such-folder\update.log cannot be written (error 3'
  expect_drive_log ""
}

# The log must be a plain file with one name. Wine 8 has neither junctions nor
# symbolic links of its own (CreateSymbolicLink makes a plain file) and follows a
# Unix symbolic link as the file it points to, so the link rule cannot be shown
# here; a second name (a hard link) and a FIFO can.
case_log_refused() {
  standin_wine_drives $START_MS
  local dir=$WINEPREFIX/drive_c/logs
  rm -rf "$dir" # the prefix is kept from one case to the next
  mkdir -p "$dir"
  printf 'mine\n' >"$dir/mine.log"
  ln "$dir/mine.log" "$dir/hard.log"
  mkfifo "$dir/fifo.log"
  run "" "$CLI_FLASH_EXE" update --yes --log 'C:\logs\hard.log'
  expect_rc 73
  expect_err_has 'Error: The log file C:\logs\hard.log cannot be written (it has more than one name (a hard link)). Nothing was sent to the drive.'
  [ "$(cat "$dir/mine.log")" = mine ] || e2e_fail "the hard-linked log changed"
  run "" "$CLI_FLASH_EXE" update --yes --log 'C:\logs\fifo.log'
  expect_rc 73
  expect_err_has 'Error: The log file C:\logs\fifo.log cannot be written ('
  expect_drive_log ""
}

case_test_image_refused() {
  standin_wine_drives $START_MS
  run "" "$CLI_EXE" update --yes
  expect_rc 5
  expect_err_has "Error: $(msg kMessageTestImage)"
  expect_drive_log "$NAMING
$QUALIFY
$QUALIFY"
}

# A copy of the flasher with one byte of its image changed: refused with exit code 5
# before the tray opens; the log names the recorded and the found digest.
case_damaged_program_refused() {
  standin_wine_drives $START_MS
  local log=$E2E_RUN/update.log damaged=$E2E_RUN/kr52t7q-fw-e2e-damaged.exe
  python3 "$HERE/../damage_program.py" "$CLI_FLASH_EXE" "$FLASH_IMAGE" "$damaged" ||
    e2e_fail "cannot make the damaged copy"
  run "" "$damaged" update E: --yes --log "$(e2e_winpath "$log")"
  expect_rc 5
  expect_err_has "Error: $(msg kMessageImageNotLoaded)"
  expect_drive_log "$NAMING
$QUALIFY
$QUALIFY"
  grep -qF "SHA-256 expected $(sha256sum "$FLASH_IMAGE" | cut -d' ' -f1)" "$log" ||
    e2e_fail "the log lacks the recorded digest"
  grep -qF 'SHA-256 found ' "$log" || e2e_fail "the log lacks the digest found"
}

# The endpoint manager's install and uninstall commands (deploy/windows), run as
# docs/windows-deployment.md tells it to: Wine's own cmd.exe runs install.cmd from the
# application's folder, which holds the opted-in flasher as kr52t7q-fw-x64.exe.
# install.cmd's exit code is the program's: 14 when the drive goes away
# mid-download, 0 when it updates the drive, 0 again when it finds it current.
# Each run has a log of its own in the program's folder, in logs, named after the
# time on its first line; a log left by a run cut short is named too, the newest
# 30 runs' logs are kept and other files are left alone; a left log whose first
# line is no time, one written to run a planted script among them, is named
# update-undated and runs nothing; nothing goes to %ProgramData%; uninstall.cmd
# removes the program and keeps the logs, and the folder once it is empty. (Wine
# keeps no owners: the rule that a log of another owner is not read cannot be
# shown here.)
case_endpoint_scripts() {
  standin_wine_drives $START_MS
  local app=$E2E_RUN/app program_dir log_dir
  program_dir="$WINEPREFIX/drive_c/Program Files/VORN/kr52t7q-fw"
  log_dir="$program_dir/logs"
  local program_data=$WINEPREFIX/drive_c/ProgramData/VORN
  rm -rf "$program_dir" "$program_data"
  mkdir -p "$app"
  cp "$HERE/../../../deploy/windows/install.cmd" "$HERE/../../../deploy/windows/uninstall.cmd" "$app/"
  cp "$CLI_FLASH_EXE" "$app/kr52t7q-fw-x64.exe"
  : >"$app/kr52t7q-fw-x86.exe" # never taken on 64-bit Windows
  local install uninstall
  install=$(e2e_winpath "$app/install.cmd")
  uninstall=$(e2e_winpath "$app/uninstall.cmd")

  # The runs' logs, and the one a run added (LOG), which must be named after the
  # time on its first line.
  run_logs() { find "$log_dir" -name 'update-2*.log' -printf '%f\n' | sort; }
  local before=
  new_log() {
    LOG=$(comm -13 <(printf '%s\n' "$before") <(run_logs) | grep -v '^update-2020' || true)
    [ "$(wc -w <<<"$LOG")" = 1 ] || e2e_fail "$(printf 'not one new log:\n%s\nin:\n%s' "$LOG" "$(ls "$log_dir")")"
    [ ! -e "$log_dir/update-running.log" ] || e2e_fail "the run's log was not named"
    [[ "$LOG" =~ ^update-([0-9]{8})T([0-9]{6})Z(-[0-9]+)?\.log$ ]] || e2e_fail "the log's name: $LOG"
    [ "$(head -c 19 "$log_dir/$LOG" | tr -d ':-')" = "${BASH_REMATCH[1]}T${BASH_REMATCH[2]}" ] ||
      e2e_fail "$LOG is not named after its first line: $(head -n1 "$log_dir/$LOG")"
    [ "$(grep -c ' exit code ' "$log_dir/$LOG")" = 1 ] || e2e_fail "the log $LOG holds more than its run"
    before=$(run_logs)
  }

  run chunk=40:enodev cmd /c "$install"
  expect_rc 14
  expect_err_has "Error: $(msg kMessageFailureChunk)"
  cmp -s "$CLI_FLASH_EXE" "$program_dir/kr52t7q-fw.exe" || e2e_fail "install.cmd did not put the program in $program_dir"
  new_log
  [ "$(tail -n1 "$log_dir/$LOG" | cut -d' ' -f2-)" = "exit code 14" ] || e2e_fail "the log $LOG does not end with exit code 14"

  rm -f "$DRIVE_OUT/log.txt"
  run "" cmd /c "$install"
  expect_rc 0
  grep -qx "$(msg kMessageUpdated)" "$E2E_RUN/out.txt" || fail "no success on standard output"
  cmp "$FLASH_IMAGE" "$DRIVE_OUT/image.bin" || e2e_fail "the drive received another image than resource 109"
  new_log
  grep -qF "message: OK: $(msg kMessageUpdated)" "$log_dir/$LOG" || e2e_fail "the log lacks the success"
  [ "$(tail -n1 "$log_dir/$LOG" | cut -d' ' -f2-)" = "exit code 0" ] || e2e_fail "the log does not end with exit code 0"

  # Before the third run: the log of a run cut short (whose name is taken by
  # another log of the same second), thirty logs of old runs, and two files that
  # are no run's log (an update.log and a file of the administrator's).
  printf '2020-01-02T03:04:05.678Z kr52t7q-fw 2.01 (Windows x64): update --yes --log ...\r\n' >"$log_dir/update-running.log"
  printf 'same second\r\n' >"$log_dir/update-20200102T030405Z.log"
  local day
  for day in $(seq -w 1 30); do printf 'old\r\n' >"$log_dir/update-201901${day}T000000Z.log"; done
  printf 'earlier versions\r\n' >"$log_dir/update.log"
  printf 'notes\r\n' >"$log_dir/notes.txt"
  before=$(run_logs)
  rm -f "$DRIVE_OUT/log.txt"
  run "" cmd /c "$install"
  expect_rc 0
  grep -qx "$(msg kMessageUpToDate)" "$E2E_RUN/out.txt" || fail "the third run did not find the drive current"
  ! grep -q 'cdb=3B' "$DRIVE_OUT/log.txt" || e2e_fail "the third run sent WRITE BUFFER to a current drive"
  new_log
  [ "$(tail -n1 "$log_dir/$LOG" | cut -d' ' -f2-)" = "exit code 0" ] || e2e_fail "the log does not end with exit code 0"
  grep -qx $'2020-01-02T03:04:05.678Z .*\r' "$log_dir/update-20200102T030405Z-2.log" ||
    e2e_fail "the log of a run cut short was not named after its time: $(ls "$log_dir")"
  [ "$(cat "$log_dir/update-20200102T030405Z.log")" = $'same second\r' ] || e2e_fail "a log of the same second was changed"
  # Three runs, two logs of 2020 and thirty of 2019: the five oldest go.
  [ "$(run_logs | wc -l)" = 30 ] || e2e_fail "not 30 logs kept: $(ls "$log_dir")"
  if [ -e "$log_dir/update-20190105T000000Z.log" ] || [ ! -e "$log_dir/update-20190106T000000Z.log" ]; then
    e2e_fail "not the oldest logs removed: $(ls "$log_dir")"
  fi
  if [ ! -f "$log_dir/update.log" ] || [ ! -f "$log_dir/notes.txt" ]; then
    e2e_fail "a file that is no run's log was removed"
  fi

  # A run log left with a first line that, cut into the name by %...%, would close
  # cmd's quotes and call C:\u\aT.cmd, a script any user may create: nothing
  # runs, the program does, and the log is named update-undated.
  local planted=$WINEPREFIX/drive_c/u hostile='"&C:X\uX\aX  X  X  X  XXXXXXXX'
  rm -rf "$planted"
  mkdir -p "$planted"
  printf '@echo off\r\necho ran>C:\\u\\ran.txt\r\n' >"$planted/aT.cmd"
  printf '%s\r\n' "$hostile" >"$log_dir/update-running.log"
  before=$(run_logs)
  rm -f "$DRIVE_OUT/log.txt"
  run "" cmd /c "$install"
  [ ! -e "$planted/ran.txt" ] || fail "the run log's first line ran C:\\u\\aT.cmd"
  expect_rc 0
  grep -qx "$(msg kMessageUpToDate)" "$E2E_RUN/out.txt" || fail "the program did not run after a planted run log"
  new_log
  [ "$(cat "$log_dir/update-undated.log" 2>/dev/null)" = "$hostile"$'\r' ] ||
    e2e_fail "the planted run log was not named update-undated: $(ls "$log_dir")"
  rm -rf "$planted"

  [ ! -e "$program_data" ] || e2e_fail "install.cmd wrote to $program_data"

  run "" cmd /c "$uninstall"
  expect_rc 0
  [ ! -e "$program_dir/kr52t7q-fw.exe" ] || e2e_fail "uninstall.cmd left $program_dir/kr52t7q-fw.exe"
  { [ "$(run_logs | wc -l)" = 30 ] && [ -f "$log_dir/update-undated.log" ]; } || e2e_fail "uninstall.cmd removed logs"
  # With the logs gone, the program's folder goes too.
  rm -rf "$log_dir"
  run "" cmd /c "$uninstall"
  expect_rc 0
  [ ! -e "$program_dir" ] || e2e_fail "uninstall.cmd left $program_dir"
  e2e_log "install.cmd: exit codes 14 (drive gone), 0 (updated), 0 (current), 0 (a planted log), a log per run; uninstall.cmd: 0"
}

# The program downloaded into a folder that also holds a stand-in for each DLL it
# imports outside the KnownDLLs, with Wine told to prefer them: none of them runs,
# and the program checks the drive as usual.
case_planted_dlls() {
  standin_wine_drives $START_MS
  e2e_plant_dlls "$CLI_EXE"
  local overrides=$WINEDLLOVERRIDES
  export WINEDLLOVERRIDES=$E2E_PLANTED_OVERRIDES
  run "" "$E2E_PLANTED_EXE" check
  export WINEDLLOVERRIDES=$overrides
  e2e_expect_no_planted_dll_ran
  expect_rc 3
  expect_out "Checking E: (VORN KR-52T7Q-X D110)
This drive needs the firmware update."
}

# A log named in letters outside every single-byte code page: the program's A calls
# take UTF-8 (the manifest's active code page), so the log is written at that very
# name, and names it on its first line. Wine hands the program its arguments from
# the Linux locale's encoding, as a UTF-8 terminal gives them.
# The run's result goes to the Application event log (and a failure's sense to
# standard error, as on Linux): ReportEventW with the source
# kr52t7q-fw, event 1, the type by the outcome. Wine 8 keeps no event log; its
# ReportEventW writes each event's text to its "eventlog" debug channel, which shows
# that the program made the call and with what.
case_event_log() {
  standin_wine_drives $START_MS
  WINEDEBUG=-all,+eventlog run "" "$CLI_EXE" check
  expect_rc 3
  # An information event: Wine traces it (a warning or an error it warns or errs).
  grep ':trace:eventlog:ReportEventW ' "$E2E_RUN/err.txt" | grep -qF 'E: exit code 3: This drive needs the firmware update.' ||
    fail "no information event with the check's result"
  [ "$(grep -c 'eventlog' "$E2E_RUN/err.txt")" = 1 ] || fail "not one event for the run"
  # A refusal: a warning event.
  WINEDEBUG=-all,+eventlog run "" "$CLI_EXE" update --yes E:
  expect_rc 5
  grep -q ':warn:eventlog:ReportEventW L"E: exit code 5: ' "$E2E_RUN/err.txt" || fail "no warning event for the refusal"
  # A failure: an error event; and under the failure, as on Linux, what the drive
  # answered the command it refused.
  WINEDEBUG=-all,+eventlog run prepare:check=05/24/00 "$CLI_FLASH_EXE" update --yes E:
  expect_rc 13
  expect_err_has "Error: $(msg kMessageFailurePrepare)
       The drive refused WRITE BUFFER (prepare): Illegal Request: invalid field in CDB (05/24/00)"
  grep -qF ":err:eventlog:ReportEventW L\"E: exit code 13: $(msg kMessageFailurePrepare)\"" "$E2E_RUN/err.txt" ||
    fail "no error event for the failure"
}

case_log_name_utf8() {
  standin_wine_drives $START_MS
  local name='журнал.log'
  rm -f "$WINEPREFIX/drive_c/"*.log
  LC_ALL=C.UTF-8 run "" "$CLI_EXE" check --log "C:\\$name"
  expect_rc 3
  if [ ! -f "$WINEPREFIX/drive_c/$name" ]; then
    e2e_fail "no log at C:\\$name; C:\\ holds: $(cd "$WINEPREFIX/drive_c" && ls -- *.log 2>/dev/null)"
  fi
  grep -qF -- "check --log C:\\$name" "$WINEPREFIX/drive_c/$name" ||
    e2e_fail "the log does not name itself: $(head -n1 "$WINEPREFIX/drive_c/$name")"
  [ "$(tail -n1 "$WINEPREFIX/drive_c/$name" | cut -d' ' -f2-)" = "exit code 3" ] ||
    e2e_fail "the log does not end with the exit code"
  rm -f "$WINEPREFIX/drive_c/$name"
}

# --json: the Windows program's document names the drives by letter, and its update
# tells the result; the list, the stages and the progress go to standard error.
case_json() {
  standin_wine_drives $START_MS
  run "" "$CLI_EXE" list --json
  expect_rc 0
  expect_json command=list "system=Windows x64" message=null 'drives#=2' drives.0.device=D: \
    drives.0.target=false drives.0.state=not-target drives.1.device=E: drives.1.vendor=VORN \
    drives.1.revision=D110 drives.1.target=true drives.1.family=RT6 drives.1.state=needs-update
  expect_err_has "E:  1 : VORN    KR-52T7Q-X      D110  target"
  expect_drive_log "$NAMING
$QUALIFY"
  run "" "$CLI_FLASH_EXE" update E: --yes --json
  expect_rc 0
  expect_json command=update result=updated failure=null message.id=updated 'drives#=1' \
    drives.0.device=E: drives.0.family=RT6 drives.0.state=current firmware_before=D110 \
    firmware_after=E202
  expect_err_has "Sending the firmware: 128/128 chunks"
  expect_err_has "E: firmware D110 -> E202"
  cmp "$FLASH_IMAGE" "$DRIVE_OUT/image.bin" || e2e_fail "the drive received another image than resource 109"
  cp "$E2E_RUN/out.raw" "$E2E_RUN/update.json"
}

fn="case_${CASE//-/_}"
declare -F "$fn" >/dev/null || { echo "unknown case $CASE" >&2; exit 2; }
e2e_setup "$E2E_BUILD_DIR" "cli-$CASE"
STREAMS=$E2E_RUN JSON_OUT=$E2E_RUN/out.raw
"$fn"
e2e_unmap_cdrom d e
e2e_log "PASS"
