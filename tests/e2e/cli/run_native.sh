#!/usr/bin/env bash
# End-to-end cases of the native Linux kr52t7q-fw, one per run:
#
#   run_native.sh CASE
#
# The program runs as it ships, against the stand-in drive (tests/e2e/sgdrive)
# preloaded into it: sgdrive answers the program's SG_IO calls on two plain files
# as the target drive and an ordinary DVD drive, checks every request, and writes
# its log and the image it received to $DRIVE_OUT. Environment (set by CTest):
# E2E_BUILD_DIR, CLI_EXE (the default build: the test image), CLI_FLASH_EXE (built
# with FLASH_IMAGE), SGDRIVE_SO, FAKE_LOGIND_DIR (a stand-in for libsystemd.so.0),
# SYSLOG_SHIM_SO (a stand-in for the system log, preloaded too: the lines the
# program gives syslog go to $RUN/syslog.txt, never to the machine's journal);
# for a program that is not started directly (the aarch64 build's, under qemu-user),
# CLI_START, the runner that starts it (start_qemu.sh), and CLI_SYSTEM, the system
# the program names in its log ("Linux x86_64" when not given).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/harness.sh
source "$HERE/../harness.sh"

CASE=${1:?usage: run_native.sh CASE}
# As root, each case runs with a /run of its own (a mount namespace) and an abstract
# socket namespace of its own (a network namespace): the program's lock, marker and
# socket live there, and no case meets another run's, nor the machine's, so the
# cases run side by side. A user's cases cannot have them, and take turns instead.
if [ -z "${CLI_E2E_OWN_RUN:-}" ]; then
  if [ "$(id -u)" = 0 ]; then
    exec unshare --mount --net sh -c 'mount -t tmpfs -o mode=755 kr52t7q-fw-run /run && exec "$@"' sh \
      env CLI_E2E_OWN_RUN=1 bash "$0" "$@"
  fi
  exec env CLI_E2E_OWN_RUN=1 flock "${TMPDIR:-/tmp}/kr52t7q-fw-e2e-$(id -u).lock" bash "$0" "$@"
fi
: "${E2E_BUILD_DIR:?}" "${CLI_EXE:?}" "${CLI_FLASH_EXE:?}" "${FLASH_IMAGE:?}" "${SGDRIVE_SO:?}" "${SYSLOG_SHIM_SO:?}"

RUN=$E2E_BUILD_DIR/e2e/cli/$CASE
rm -rf "$RUN"
standin_files "$RUN"
STREAMS=$RUN JSON_OUT=$RUN/out.txt
SYSTEM=${CLI_SYSTEM:-Linux x86_64}
# With CLI_START, CLI_EXE and CLI_FLASH_EXE name small scripts that hand their
# program to it, so that every case starts the programs the same way, and the
# stand-ins' preload and the logind stand-in's folder go to the runner as
# GUEST_LD_PRELOAD and GUEST_LD_LIBRARY_PATH: for the emulated program's loader,
# never the host's (which would refuse the aarch64 libraries on standard error).
# START is how to start another program file (the runner, or nothing), FLASH_FILE
# the flashing program's own file.
LIBRARY_PATH_VAR=LD_LIBRARY_PATH START=() FLASH_FILE=$CLI_FLASH_EXE
if [ -n "${CLI_START:-}" ]; then
  PRELOAD_VAR=GUEST_LD_PRELOAD LIBRARY_PATH_VAR=GUEST_LD_LIBRARY_PATH START=(bash "$CLI_START")
  mkdir "$RUN/start"
  for program in CLI_EXE CLI_FLASH_EXE; do
    start=$RUN/start/$(basename "${!program}")
    printf '#!/usr/bin/env bash\nexec bash %q %q "$@"\n' "$CLI_START" "${!program}" >"$start"
    chmod 755 "$start"
    printf -v "$program" %s "$start"
  done
fi
WRITE_MS=2000 # the target's write after commit
QUALIFY_MS=0  # how long the target takes to answer its identification block
SYSLOG=$RUN/syslog.txt
FAULT=
LOGIND=       # LD_LIBRARY_PATH for the program: the stand-in logind, or none
MOUNTED=      # 1: the target is mounted (an exclusive open of it fails with EBUSY)
RC=

log() { printf '[cli %s] %s\n' "$CASE" "$*" >&2; }
fail() {
  log "FAIL: $*"
  show_streams
  exit 1
}

# Firmware commands need CAP_SYS_RAWIO: as root the program has it; otherwise a
# user namespace of its own gives it (the stand-in needs no real right).
AS_ROOT=()
if [ "$(id -u)" != 0 ]; then AS_ROOT=(unshare --user --map-root-user); fi

# native_env TARGET ORDINARY OUT [VAR=VALUE...]: DRIVE_ENV (standin_env) for the
# program as it runs here: the stand-in drive and the system log's stand-in
# preloaded, the drives' files shown as /dev/srN.
native_env() {
  standin_env "$SGDRIVE_SO:$SYSLOG_SHIM_SO" "$1" "$2" "$3" "SGDRIVE_DEVICE=sr" "${@:4}"
}

drive_env() {
  native_env "$TARGET" "$ORDINARY" "$DRIVE_OUT" "SGDRIVE_WRITE_MS=$WRITE_MS" "SGDRIVE_FAULT=$FAULT" \
    "SGDRIVE_QUALIFY_MS=$QUALIFY_MS" "SYSLOG_SHIM_OUT=$SYSLOG" "SGDRIVE_MOUNTED=$MOUNTED" \
    "SGDRIVE_FIRMWARE=$RUN/firmware.bin" "$LIBRARY_PATH_VAR=$LOGIND"
}

# run PROGRAM ARGS...: standard input not a terminal, the streams to out.txt and
# err.txt, the exit code to RC.
run() {
  drive_env
  set +e
  env "${DRIVE_ENV[@]}" "${AS_ROOT[@]}" "$@" <&- </dev/null >"$RUN/out.txt" 2>"$RUN/err.txt"
  RC=$?
  set -e
}

# expect_syslog LINES: the system log's lines of the last run, exactly.
expect_syslog() {
  local actual
  actual=$(cat "$SYSLOG" 2>/dev/null || true)
  [ "$actual" = "$1" ] || fail "$(printf 'the system log differs; it has:\n%s\nexpected:\n%s' "$actual" "$1")"
}

drive_log_lines none none
# A device named on the command line is the only one named.
NAMING=$NAMED_TARGET
INHIBIT='1 logind org.freedesktop.login1 /org/freedesktop/login1 org.freedesktop.login1.Manager.Inhibit ssss what=sleep:shutdown who=kr52t7q-fw why="Drive firmware update in progress" mode=block'

case_list() {
  local started ended
  started=$(date +%s%N)
  run "$CLI_EXE" list "$TARGET" "$ORDINARY"
  ended=$(date +%s%N)
  log "list took $(((ended - started) / 1000000)) ms"
  expect_rc 0
  local width=${#ORDINARY}
  expect_out "$(printf '%-*s  %-32s  %s\n%-*s  %-32s  %s' \
        "$width" "$TARGET" "0 : VORN    KR-52T7Q-X      D110" "target" \
        "$width" "$ORDINARY" "1 : ASTRAL  DVD-RW DR8S     1.02" "not a target")"
  [ ! -s "$RUN/err.txt" ] || fail "list wrote to standard error"
  expect_drive_log "$NAMING
$NAMED_ORDINARY"
  # A device that is not an optical drive's is refused before it is opened.
  run "$CLI_EXE" list /dev/null
  expect_rc 2
  expect_err_has "Error: /dev/null is not an optical drive device (/dev/srN or /dev/sgN): nothing was opened."
}

case_check() {
  run "$CLI_EXE" check "$TARGET"
  expect_rc 3
  expect_out "Checking $TARGET (VORN KR-52T7Q-X D110)
This drive needs the firmware update."
  expect_drive_log "$NAMING
$QUALIFY"
  # A device file that is not there.
  run "$CLI_EXE" check "$RUN/no-such-drive"
  expect_rc 6
  expect_err_has "kr52t7q-fw: $RUN/no-such-drive: cannot open: No such file or directory (ENOENT)"
  if grep -q 'Error occur\|Error Code' "$RUN/err.txt"; then fail "a Windows text on Linux"; fi
  # Named alone, the ordinary drive is the only drive of the list.
  run "$CLI_EXE" check "$ORDINARY"
  expect_rc 2
  expect_err_has "Error: $(msg kMessageNoTargetDrive)"
}

# A whole update: the image the drive received is the one the program embeds,
# sleep is held off around the flash, the drive confirms its new firmware, and a
# check afterwards finds it current.
case_flash() {
  LOGIND=$FAKE_LOGIND_DIR
  run "$CLI_FLASH_EXE" update --yes "$TARGET" --log "$RUN/update.log"
  expect_rc 0
  # The drive is read, then the update reads it once more itself before the flash.
  expect_drive_log "$NAMING
$QUALIFY
$QUALIFY
$INHIBIT
$TRAY_OPEN
$FLASHED
1 logind lock given back"
  cmp "$FLASH_IMAGE" "$DRIVE_OUT/image.bin" || fail "the drive received another image than the embedded one"
  grep -q "^$(msg kMessageUpdated)\$" "$RUN/out.txt" || fail "no success on standard output"
  # Then what changed, from the revisions read before and after.
  [ "$(tail -n2 "$RUN/out.txt")" = "$(msg kMessageUpdated)
$TARGET: firmware D110 → E202" ] || fail "the success does not end with the firmware before and after"
  [ ! -s "$RUN/err.txt" ] || fail "a successful update wrote to standard error"
  # The log: timed lines from the program's name to the exit code, never the image.
  local log=$RUN/update.log line
  ! grep -qvE '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z ' "$log" ||
    fail "a log line without its time"
  for line in "kr52t7q-fw 2.01 ($SYSTEM): update --yes" "drive $TARGET (VORN    KR-52T7Q-X      D110)" \
    'qualification: identification block: family RT6, revision D110' \
    'sleep and shutdown held off through logind' 'Opening the tray' \
    'Preparing the drive for the download' 'Sending the firmware: 128/128 chunks' \
    'progress: ' 'The drive has reset' 'Closing the tray' \
    'confirmation: INQUIRY: revision E202' "message: OK: $(msg kMessageUpdated)" \
    "$TARGET: firmware D110 → E202" \
    'sleep and shutdown allowed again'; do
    grep -qF -- "$line" "$log" || fail "the log lacks: $line"
  done
  [ "$(tail -n1 "$log" | cut -d' ' -f2-)" = "exit code 0" ] || fail "the log does not end with the exit code"
  [ "$(stat -c %s "$log")" -lt 65536 ] || fail "the log is too big to hold no image"
  # The system log: each stage and the result, with the device.
  expect_syslog "info kr52t7q-fw: $TARGET: Checking $TARGET (VORN KR-52T7Q-X D110)
info kr52t7q-fw: $TARGET: Opening the tray
info kr52t7q-fw: $TARGET: Preparing the drive for the download
info kr52t7q-fw: $TARGET: The drive writes the new firmware; do not switch off the computer
info kr52t7q-fw: $TARGET: The drive has reset
info kr52t7q-fw: $TARGET: Closing the tray
info kr52t7q-fw: $TARGET: Asking the drive which firmware it runs
info kr52t7q-fw: $TARGET: $(msg kMessageUpdated)
info kr52t7q-fw: $TARGET: exit code 0: $(msg kMessageUpdated)"

  # The drive now runs the new firmware.
  rm -f "$DRIVE_OUT/log.txt"
  LOGIND=
  run "$CLI_EXE" check "$TARGET"
  expect_rc 0
  expect_out "Checking $TARGET (VORN KR-52T7Q-X E202)
$(msg kMessageUpToDate)"
}

# The drive goes away in the middle of the download: ENODEV, and nothing more
# reaches the drive.
case_drive_gone_mid_download() {
  FAULT=chunk=40:enodev
  run "$CLI_FLASH_EXE" update --yes "$TARGET"
  expect_rc 14
  expect_err_has "kr52t7q-fw: $TARGET: cannot send the command to the drive: No such device (ENODEV)"
  expect_err_has "Error: $(msg kMessageFailureChunk)"
  expect_drive_log "$NAMING
$QUALIFY
$QUALIFY
$TRAY_OPEN
$GONE_AT_CHUNK_40"
}

# The kernel refuses WRITE BUFFER (EPERM) although the program may send it.
case_write_buffer_refused() {
  FAULT=write-buffer:eperm
  run "$CLI_FLASH_EXE" update --yes "$TARGET"
  expect_rc 13
  expect_err_has "kr52t7q-fw: $TARGET: cannot send the command to the drive: Operation not permitted (EPERM)"
  expect_err_has "Error: $(msg kMessageFailurePrepare)"
  grep -q 'err kr52t7q-fw: .*cannot send the command to the drive: Operation not permitted (EPERM)' "$SYSLOG" ||
    fail "the system log lacks the refused command"
  expect_drive_log "$NAMING
$QUALIFY
$QUALIFY
$TRAY_OPEN
1 $PREPARE errno EPERM"
}

# The drive refuses to prepare the download: the failure, and under it what the
# drive answered, in words.
case_prepare_refused() {
  FAULT=prepare:check=05/24/00
  run "$CLI_FLASH_EXE" update --yes "$TARGET" --log "$RUN/update.log"
  expect_rc 13
  [ "$(cat "$RUN/err.txt")" = "Error: $(msg kMessageFailurePrepare)
       The drive refused WRITE BUFFER (prepare): Illegal Request: invalid field in CDB (05/24/00)" ] ||
    fail "standard error does not show the failure and the drive's answer"
  grep -qF 'refused: WRITE BUFFER (prepare): Illegal Request: invalid field in CDB (05/24/00)' "$RUN/update.log" ||
    fail "the log lacks the drive's answer"
  tail -n2 "$SYSLOG" | grep -qxF "err kr52t7q-fw: $TARGET: WRITE BUFFER (prepare): Illegal Request: invalid field in CDB (05/24/00)" ||
    fail "the system log lacks the drive's answer"
  tail -n1 "$SYSLOG" | grep -qxF "err kr52t7q-fw: $TARGET: exit code 13: $(msg kMessageFailurePrepare)" ||
    fail "the system log lacks the result"
}

# Without CAP_SYS_RAWIO the program reads the drive, then refuses before it opens
# the tray (77).
case_without_rawio() {
  run setpriv --inh-caps=-sys_rawio --bounding-set=-sys_rawio -- "$CLI_FLASH_EXE" update --yes "$TARGET"
  expect_rc 77
  expect_err_has "Error: Firmware commands need root (CAP_SYS_RAWIO): run it with sudo."
  expect_drive_log "$NAMING
$QUALIFY"
  # A refusal is a warning in the system log.
  tail -n1 "$SYSLOG" | grep -q '^warning kr52t7q-fw: .*exit code 77: Firmware commands need root' ||
    fail "the system log does not end with the refusal: $(tail -n1 "$SYSLOG")"
  # Asking needs no such right.
  run setpriv --inh-caps=-sys_rawio --bounding-set=-sys_rawio -- "$CLI_FLASH_EXE" check "$TARGET"
  expect_rc 3
}

# A drive that needs nothing: update answers as check does, with no question (no
# --yes, no terminal) and without the right to send firmware commands, and only
# reads the drive. First a drive that runs the new firmware (0), then one of
# another family (4).
case_update_needs_nothing() {
  local no_rawio=(setpriv --inh-caps=-sys_rawio --bounding-set=-sys_rawio --)
  cp "$FLASH_IMAGE" "$RUN/firmware.bin"
  run "${no_rawio[@]}" "$CLI_FLASH_EXE" update "$TARGET"
  expect_rc 0
  expect_out "Checking $TARGET (VORN KR-52T7Q-X E202)
$(msg kMessageUpToDate)"
  [ ! -s "$RUN/err.txt" ] || fail "a current drive was asked about or refused"
  expect_drive_log "$NAMING
$ASK_REVISION"
  # The identification block of another family: revision C300, family QX2.
  python3 - "$FLASH_IMAGE" "$RUN/firmware.bin" <<'PY'
import sys
image = bytearray(open(sys.argv[1], "rb").read())
block = 0x1EC000  # FW_INFO_OFFSET: revision at +64, family at +70
image[block + 64:block + 68] = b"C300"
image[block + 70:block + 73] = b"QX2"
open(sys.argv[2], "wb").write(image)
PY
  rm -f "$DRIVE_OUT/log.txt"
  run "${no_rawio[@]}" "$CLI_FLASH_EXE" update "$TARGET"
  expect_rc 4
  expect_out "Checking $TARGET (VORN KR-52T7Q-X C300)
$(msg kMessageNoChangeNeeded)"
  [ ! -s "$RUN/err.txt" ] || fail "a drive of another family was asked about or refused"
  expect_drive_log "$NAMING
$QUALIFY"
}

# A mounted drive: read as check reads it, it needs no open for the program alone;
# the update, which needs one, is refused as busy (75) with nothing sent that
# changes the drive. A mounted drive that is current answers 0.
case_mounted_drive() {
  MOUNTED=1
  run "$CLI_FLASH_EXE" check "$TARGET"
  expect_rc 3
  run "$CLI_FLASH_EXE" update --yes "$TARGET"
  expect_rc 75
  expect_err_has "kr52t7q-fw: $TARGET: cannot open: Device or resource busy (EBUSY): the drive is mounted or used by another program"
  expect_err_has "Error: $TARGET could not be opened for the update. Nothing was sent to the drive."
  expect_drive_log "$NAMING
$QUALIFY
$NAMING
$QUALIFY
1 target open exclusive -> errno EBUSY"
  rm -f "$DRIVE_OUT/log.txt"
  cp "$FLASH_IMAGE" "$RUN/firmware.bin"
  run "$CLI_FLASH_EXE" update "$TARGET"
  expect_rc 0
  expect_out "Checking $TARGET (VORN KR-52T7Q-X E202)
$(msg kMessageUpToDate)"
}

# Without DEVICE: no target drive among the /dev/srN is nothing to do (2); two of
# them (two names of the stand-in's target) want one named (1). Nothing but the
# naming reaches the drives.
case_target_count() {
  native_env /dev/sr10 /dev/sr2 "$DRIVE_OUT" "SYSLOG_SHIM_OUT=$SYSLOG"
  local layout
  for layout in 'touch /dev/sr2' 'touch /dev/sr2 /dev/sr10 && ln /dev/sr10 /dev/sr11'; do
    rm -f "$DRIVE_OUT/log.txt"
    set +e
    unshare --mount sh -c 'mount -t tmpfs kr52t7q-fw-test /dev && mknod -m 666 /dev/null c 1 3 &&
            '"$layout"' && exec "$@" </dev/null' sh \
      env "${DRIVE_ENV[@]}" "${AS_ROOT[@]}" "$CLI_FLASH_EXE" update --yes >"$RUN/out.txt" 2>"$RUN/err.txt"
    RC=$?
    set -e
    if [ "$layout" = 'touch /dev/sr2' ]; then
      expect_rc 2
      expect_err_has "Error: $(msg kMessageNoTargetDrive)"
      expect_drive_log "$NAMED_ORDINARY"
    else
      expect_rc 1
      expect_err_has "Error: There is more than one target drive: name the one to use."
      expect_out "/dev/sr10  1 : VORN    KR-52T7Q-X      D110  target
/dev/sr11  2 : VORN    KR-52T7Q-X      D110  target"
      ! grep -qv 'cdb=12000000C000' "$DRIVE_OUT/log.txt" || fail "more than the naming reached a drive"
    fi
  done
}

# The default build carries the generated test image: it qualifies, then refuses.
case_test_image_refused() {
  run "$CLI_EXE" update --yes "$TARGET"
  expect_rc 5
  expect_err_has "Error: $(msg kMessageTestImage)"
  expect_drive_log "$NAMING
$QUALIFY
$QUALIFY"
}

# A copy of the flasher with one byte of its image changed, as a damaged download
# leaves it: refused with exit code 5 before the tray opens; the log names the
# recorded and the found digest.
case_damaged_program_refused() {
  local damaged=$RUN/kr52t7q-fw-e2e-damaged
  python3 "$HERE/../damage_program.py" "$FLASH_FILE" "$FLASH_IMAGE" "$damaged" ||
    fail "cannot make the damaged copy"
  run "${START[@]}" "$damaged" update --yes --log "$RUN/update.log" "$TARGET"
  expect_rc 5
  expect_err_has "Error: $(msg kMessageImageNotLoaded)"
  expect_drive_log "$NAMING
$QUALIFY
$QUALIFY"
  grep -qF "SHA-256 expected $(sha256sum "$FLASH_IMAGE" | cut -d' ' -f1)" "$RUN/update.log" ||
    fail "the log lacks the recorded digest"
  grep -qF 'SHA-256 found ' "$RUN/update.log" || fail "the log lacks the digest found"
}

# The tests' flasher carries a generated image: a drive without the stand-in's
# identity, as a real drive has none, qualifies and is then refused, sent nothing more.
case_e2e_flasher_other_drive() {
  run env SGDRIVE_IDENTITY=plain "$CLI_FLASH_EXE" update --yes "$TARGET"
  expect_rc 5
  expect_err_has "Error: $(msg kMessageTestImage)"
  expect_drive_log "$NAMING
$QUALIFY
$QUALIFY"
}

# Only a drive that needs the update is asked about: without a terminal to ask,
# that drive is read and nothing more.
case_no_terminal() {
  run "$CLI_FLASH_EXE" update "$TARGET"
  expect_rc 1
  expect_err_has "No terminal to ask: run it with --yes to update without asking."
  expect_drive_log "$NAMING
$QUALIFY"
}

case_log_not_writable() {
  run "$CLI_FLASH_EXE" update --yes "$TARGET" --log "$RUN/no-such-folder/update.log"
  expect_rc 73
  expect_err_has "Error: The log file $RUN/no-such-folder/update.log cannot be written (No such file or directory). Nothing was sent to the drive."
  expect_drive_log ""
}

# start_update [ARGS...]: an update in the background, its process id in APP;
# waits until the drive has received its first chunk. UPDATE_ENV: more variables.
UPDATE_ENV=()
# START_SIGNALS: how the program is started with the close requests (env's options):
# by default with SIGINT and SIGQUIT as a program started from a terminal has them
# (a background job of this script would start with them ignored).
START_SIGNALS=('--default-signal=INT,QUIT')
start_update() {
  drive_env
  env "${START_SIGNALS[@]}" "${DRIVE_ENV[@]}" "${UPDATE_ENV[@]}" "${AS_ROOT[@]}" "$CLI_FLASH_EXE" update --yes \
    "$TARGET" "$@" </dev/null >"$RUN/out.txt" 2>"$RUN/err.txt" &
  APP=$!
  local i
  for ((i = 0; i < 200; i++)); do
    if grep -q '^target cdb=3B06' "$DRIVE_OUT/log.txt" 2>/dev/null; then return 0; fi
    kill -0 "$APP" 2>/dev/null || break
    sleep 0.05
  done
  fail "the update did not start sending the firmware"
}

wait_update() {
  set +e
  wait "$APP"
  RC=$?
  set -e
}

# expect_second_copy_refused DIR RUNNER...: a check by RUNNER (the program, and
# what runs it) while an update runs ends with 75 and the second-copy text, and the
# stand-in receives nothing from it (its log would be in DIR).
expect_second_copy_refused() {
  local out=$1 rc
  shift
  mkdir -p "$out"
  chmod 777 "$out"
  set +e
  native_env "$TARGET" "" "$out"
  env "${DRIVE_ENV[@]}" "$@" check "$TARGET" </dev/null >"$out/out.txt" 2>"$out/err.txt"
  rc=$?
  set -e
  [ "$rc" = 75 ] || fail "a second copy ($*) ended with $rc, expected 75"
  grep -qF "Error: $(msg kMessageAnotherCopy)" "$out/err.txt" ||
    fail "the second copy ($*) did not say why"
  [ ! -f "$out/log.txt" ] || fail "the second copy ($*) sent commands"
}

case_another_copy() {
  WRITE_MS=3000
  start_update
  expect_second_copy_refused "$RUN/second" "${AS_ROOT[@]}" "$CLI_FLASH_EXE"
  wait_update
  expect_rc 0
  # The manual page quotes the refusal as the program writes it.
  local said page
  said=$(head -n1 "$RUN/second/err.txt")
  page=$(tr -s ' \t\n' ' ' <"$HERE/../../../docs/man/kr52t7q-fw.1.scd")
  [[ "$page" == *"\"$said\""* ]] || fail "the manual page does not quote: $said"
}

# On battery below 25 %: the dialog's refusal, nothing sent after qualification.
case_low_battery() {
  local supplies=$RUN/power_supply
  mkdir -p "$supplies/AC" "$supplies/BAT0"
  echo Mains >"$supplies/AC/type"
  echo 0 >"$supplies/AC/online"
  echo Battery >"$supplies/BAT0/type"
  echo Discharging >"$supplies/BAT0/status"
  echo 24 >"$supplies/BAT0/capacity"
  drive_env
  set +e
  # shellcheck disable=SC2016 # expanded by the inner shell: $0 and $@ are its own
  unshare --mount sh -c 'mount --bind "$0" /sys/class/power_supply && exec "$@"' "$supplies" \
    env "${DRIVE_ENV[@]}" "$CLI_FLASH_EXE" update --yes "$TARGET" </dev/null >"$RUN/out.txt" 2>"$RUN/err.txt"
  RC=$?
  set -e
  expect_rc 75
  expect_err_has "Error: $(msg kMessageLowPower)"
  expect_drive_log "$NAMING
$QUALIFY
$QUALIFY"
}

# SIGINT, SIGTERM, SIGHUP and SIGQUIT during the flash: each answered with one
# line, and the update goes on to its end. (Here logind is not there: the update
# goes on without its lock, with a debug line.)
case_close_requests_held() {
  WRITE_MS=3000
  LOGIND=$FAKE_LOGIND_DIR
  UPDATE_ENV=(FAKE_LOGIND_ABSENT=1)
  start_update --log "$RUN/update.log"
  local signal
  for signal in INT TERM HUP QUIT; do
    kill -s "$signal" "$APP"
    sleep 0.2
  done
  wait_update
  expect_rc 0
  [ "$(grep -c '^The firmware update cannot be stopped now; wait until it ends.$' "$RUN/err.txt")" = 4 ] ||
    fail "not one line for each of the four close requests"
  cmp "$FLASH_IMAGE" "$DRIVE_OUT/image.bin" || fail "the drive received another image"
  grep -q 'debug: sleep not held off: the system bus cannot be reached' "$RUN/update.log" ||
    fail "no debug line for the missing logind"
  if grep -q '^logind' "$DRIVE_OUT/log.txt"; then fail "a lock without logind"; fi

  # Started with the four ignored (a background job, nohup): they stay ignored while
  # the flash holds close requests too, without a notice.
  rm -f "$DRIVE_OUT/log.txt" "$DRIVE_OUT/image.bin" "$RUN/firmware.bin"
  START_SIGNALS=('--ignore-signal=INT,TERM,HUP,QUIT')
  start_update
  for signal in INT TERM HUP QUIT; do
    kill -s "$signal" "$APP"
    sleep 0.2
  done
  wait_update
  START_SIGNALS=('--default-signal=INT,QUIT')
  expect_rc 0
  if grep -q 'cannot be stopped now' "$RUN/err.txt"; then fail "an ignored close request was answered"; fi
  cmp "$FLASH_IMAGE" "$DRIVE_OUT/image.bin" || fail "the drive received another image"
}

# Before the tray opens, Ctrl+C ends the program with nothing changed (130), and
# says so in its log and the system log: here while it asks on a terminal.
case_interrupted_before_the_tray() {
  drive_env
  local pidfile=$RUN/pid input=$RUN/input
  # script(1) gives the program a terminal; its input stays open (fd 7) until
  # the program has ended.
  mkfifo "$input"
  exec 7<>"$input"
  # Job control on: a background job of a script would otherwise ignore SIGINT.
  set -m
  script -qfec "echo \$\$ >'$pidfile'; exec env ${DRIVE_ENV[*]@Q} ${AS_ROOT[*]@Q} '$CLI_FLASH_EXE' update '$TARGET' --log '$RUN/update.log'" \
    "$RUN/typescript" <"$input" >/dev/null 2>&1 &
  local holder=$! i
  set +m
  # Whatever happens, the program and its terminal end with the case.
  HOLDER=$holder PIDFILE=$pidfile
  trap 'kill "$(cat "$PIDFILE" 2>/dev/null)" "$HOLDER" 2>/dev/null || true' EXIT
  for ((i = 0; i < 200; i++)); do
    if grep -q 'Do not switch off the computer while it works. \[y/N\]' "$RUN/typescript" 2>/dev/null; then break; fi
    sleep 0.05
  done
  grep -q '\[y/N\]' "$RUN/typescript" || fail "the program did not ask"
  printf '\003' >&7 # Ctrl+C, typed on the program's terminal
  set +e
  wait "$holder"
  RC=$?
  set -e
  exec 7>&-
  expect_rc 130
  expect_drive_log "$NAMING
$QUALIFY"
  if grep -q 'cannot be stopped now' "$RUN/typescript"; then fail "a close request was held off before the tray"; fi
  grep -q 'kr52t7q-fw: interrupted, nothing was sent' "$RUN/typescript" || fail "the terminal was not told"
  expect_interruption_logged 130
}

# expect_interruption_logged CODE: the log and the system log end with the
# interruption and the exit code.
expect_interruption_logged() {
  [ "$(tail -n2 "$RUN/update.log" | cut -d' ' -f2-)" = "interrupted, nothing was sent
exit code $1" ] || fail "$(printf 'the log does not end with the interruption:\n%s' "$(tail -n3 "$RUN/update.log")")"
  [ "$(tail -n2 "$SYSLOG")" = "warning kr52t7q-fw: $TARGET: interrupted, nothing was sent
warning kr52t7q-fw: $TARGET: exit code $1" ] ||
    fail "$(printf 'the system log does not end with the interruption:\n%s' "$(tail -n3 "$SYSLOG")")"
}

# SIGTERM, SIGHUP (a lost SSH connection) or SIGQUIT while the drive is being
# qualified (the stand-in takes its time over the identification block): the
# program ends with 128 and the signal's number, logged, nothing more reaches the
# drive, and root's marker goes with it.
case_terminated_in_qualification() {
  QUALIFY_MS=3000
  local row signal code
  for row in TERM:143 HUP:129 QUIT:131 HUP-ignored:5 INT-ignored:5 QUIT-ignored:5; do
    signal=${row%:*} code=${row#*:}
    log "SIG$signal"
    rm -f "$DRIVE_OUT/log.txt" "$RUN/update.log" "$SYSLOG"
    drive_env
    if [ "${signal%-ignored}" != "$signal" ]; then
      # Started with it ignored (nohup's SIGHUP, a background job's SIGINT and
      # SIGQUIT), it goes on as asked: here the test image's refusal after the whole
      # qualification ends it.
      env --ignore-signal="${signal%-ignored}" "${DRIVE_ENV[@]}" "${AS_ROOT[@]}" "$CLI_EXE" update --yes \
        "$TARGET" --log "$RUN/update.log" </dev/null >"$RUN/out.txt" 2>"$RUN/err.txt" &
    else
      env --default-signal=INT,QUIT "${DRIVE_ENV[@]}" "${AS_ROOT[@]}" "$CLI_FLASH_EXE" update --yes "$TARGET" \
        --log "$RUN/update.log" </dev/null >"$RUN/out.txt" 2>"$RUN/err.txt" &
    fi
    APP=$!
    local i
    for ((i = 0; i < 200; i++)); do
      if grep -q '^target cdb=120000006000' "$DRIVE_OUT/log.txt" 2>/dev/null; then break; fi
      sleep 0.05
    done
    grep -q '^target cdb=120000006000' "$DRIVE_OUT/log.txt" || fail "the update did not begin to qualify the drive"
    sleep 0.3 # the identification block is asked for now
    kill -s "${signal%-ignored}" "$APP"
    wait_update
    expect_rc "$code"
    [ ! -e /run/kr52t7q-fw.pid ] || fail "SIG$signal left the marker behind"
    if [ "${signal%-ignored}" != "$signal" ]; then
      expect_err_has "Error: $(msg kMessageTestImage)"
      expect_drive_log "$NAMING
$QUALIFY
$QUALIFY"
      continue
    fi
    expect_err_has "kr52t7q-fw: interrupted, nothing was sent"
    expect_interruption_logged "$code"
    # The program ended while the stand-in was answering the identification block:
    # the drive saw the revision INQUIRY, and nothing after it.
    expect_drive_log "$NAMING
$ASK_REVISION"
  done
}

# Without DEVICE the program looks at every /dev/srN, in the order of their
# numbers, and check and update take the one target among them. A /dev of its
# own (a mount namespace) holds the stand-in's files as /dev/sr2 and /dev/sr10;
# /dev/sr3, a plain file, is no drive's device and is left out unopened.
case_every_sr_device() {
  native_env /dev/sr10 /dev/sr2 "$DRIVE_OUT" "SGDRIVE_WRITE_MS=$WRITE_MS"
  local command
  for command in list check; do
    set +e
    unshare --mount sh -c 'mount -t tmpfs kr52t7q-fw-test /dev && mknod -m 666 /dev/null c 1 3 &&
            touch /dev/sr2 /dev/sr3 /dev/sr10 /dev/sda /dev/srx && exec "$@" </dev/null' sh \
      env "${DRIVE_ENV[@]}" "$CLI_EXE" "$command" >"$RUN/out.txt" 2>"$RUN/err.txt"
    RC=$?
    set -e
    if [ "$command" = list ]; then
      expect_rc 0
      expect_out "/dev/sr2   0 : ASTRAL  DVD-RW DR8S     1.02  not a target
/dev/sr10  1 : VORN    KR-52T7Q-X      D110  target"
    else
      expect_rc 3
      expect_out "Checking /dev/sr10 (VORN KR-52T7Q-X D110)
This drive needs the firmware update."
    fi
  done
}

# Only an optical drive's device is opened: a plain file, /dev/null and a link to a
# plain file are refused before any open (strace sees none), and stay unchanged.
case_not_a_drive() {
  local notes=$RUN/notes.txt link=$RUN/cdrom path
  printf 'my notes\n' >"$notes"
  ln -s "$notes" "$link"
  local before
  before=$(stat -c '%s %Y' "$notes")
  for path in "$notes" /dev/null "$link"; do
    for command in "update --yes" check list; do
      drive_env
      set +e
      # shellcheck disable=SC2086 # the command and its option
      env "${DRIVE_ENV[@]}" strace -f -qq -e trace=open,openat,openat2,creat -o "$RUN/strace.txt" \
        "$CLI_FLASH_EXE" $command "$path" </dev/null >"$RUN/out.txt" 2>"$RUN/err.txt"
      RC=$?
      set -e
      expect_rc 2
      expect_err_has "Error: $path is not an optical drive device (/dev/srN or /dev/sgN): nothing was opened."
      if grep -F -e "\"$path\"" -e "\"$notes\"" "$RUN/strace.txt" | grep -v ENOENT; then
        fail "$command opened $path"
      fi
    done
  done
  [ "$(stat -c '%s %Y' "$notes")" = "$before" ] || fail "the file changed"
  [ "$(cat "$notes")" = "my notes" ] || fail "the file's text changed"
  expect_drive_log ""
}

# The log is the file named and nothing else: each of these is refused with its
# reason (code 73), its target stays as it was, and nothing reaches the drive.
case_log_refused() {
  [ "$(id -u)" = 0 ] || { log "SKIP: needs root (files of nobody)"; exit 0; }
  local dir=$RUN/logs secret=$RUN/root-only.txt
  # A folder of another user's (not a sticky one, where the kernel's own link
  # protection would refuse first).
  mkdir -p "$dir"
  chown nobody "$dir"
  printf 'root only\n' >"$secret"
  chmod 600 "$secret"
  # Links made by another user, as an attack would make them.
  setpriv --reuid=nobody --regid=nogroup --clear-groups ln -s "$secret" "$dir/link.log"
  setpriv --reuid=nobody --regid=nogroup --clear-groups ln -s "$dir/created-by-root.log" "$dir/dangling.log"
  mkfifo "$dir/fifo.log"
  printf 'mine\n' >"$dir/mine.log"
  ln "$dir/mine.log" "$dir/hard.log"
  printf 'theirs\n' >"$dir/theirs.log"
  chown nobody "$dir/theirs.log"
  local -A reasons=(
    [link.log]="it is a symbolic link"
    [dangling.log]="it is a symbolic link"
    [fifo.log]="it is not a regular file"
    [hard.log]="it has more than one name (a hard link)"
    [theirs.log]="it belongs to another user"
  )
  local name
  for name in link.log dangling.log fifo.log hard.log theirs.log; do
    run "$CLI_FLASH_EXE" update --yes "$TARGET" --log "$dir/$name"
    expect_rc 73
    expect_err_has "Error: The log file $dir/$name cannot be written (${reasons[$name]}). Nothing was sent to the drive."
  done
  # A reader on the FIFO lets it open: the kind of file refuses it all the same.
  sleep 5 <>"$dir/fifo.log" &
  local reader=$!
  run "$CLI_FLASH_EXE" update --yes "$TARGET" --log "$dir/fifo.log"
  kill "$reader"
  expect_rc 73
  expect_err_has "(it is not a regular file)"
  [ "$(cat "$secret")" = "root only" ] || fail "the root-only file changed"
  [ ! -e "$dir/created-by-root.log" ] || fail "a dangling link created its target"
  [ "$(cat "$dir/mine.log")" = "mine" ] || fail "the hard-linked log changed"
  [ "$(cat "$dir/theirs.log")" = "theirs" ] || fail "the other user's log changed"
  expect_drive_log ""
  # A new log is the user's own, readable by the group and no one else.
  run "$CLI_EXE" check "$TARGET" --log "$dir/new.log"
  expect_rc 3
  [ "$(stat -c '%a %U %h' "$dir/new.log")" = "640 root 1" ] || fail "new log: $(stat -c '%a %U %h' "$dir/new.log")"
}

# A link in a folder above the log: nobody points "logs", in a folder of its own, at
# a folder only root may enter. No link is followed anywhere on the path, for root
# and for nobody alike, and nothing is created behind it.
case_log_folder_link() {
  [ "$(id -u)" = 0 ] || { log "SKIP: needs root (files of nobody)"; exit 0; }
  local as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  local home=$RUN/nobody-home secret=$RUN/root-only
  mkdir -p "$home" "$secret" "$RUN/nobody"
  chmod 700 "$secret"
  chown nobody "$home" "$RUN/nobody"
  "${as_nobody[@]}" ln -s "$secret" "$home/logs"
  # The same link as the last name but one, and deeper down the path.
  mkdir -p "$secret/deeper"
  "${as_nobody[@]}" ln -s "$secret/deeper" "$home/deep"
  local path
  for path in "$home/logs/kr52t7q-fw.log" "$home/deep/../deeper/kr52t7q-fw.log" "$home/logs/./x/../kr52t7q-fw.log"; do
    run "$CLI_EXE" check "$TARGET" --log "$path"
    expect_rc 73
    expect_err_has "Error: The log file $path cannot be written (a folder on its path is a symbolic link). Nothing was sent to the drive."
  done
  [ -z "$(find "$secret" -type f)" ] || fail "root created a file behind the link: $(find "$secret" -type f)"
  expect_drive_log ""
  # nobody's own check through its own link: refused as well.
  chmod 666 "$TARGET"
  "${as_nobody[@]}" mkdir "$RUN/nobody/real"
  "${as_nobody[@]}" ln -s "$RUN/nobody/real" "$RUN/nobody/logs"
  set +e
  native_env "$TARGET" "" "$RUN/nobody" "SGDRIVE_FIRMWARE=$RUN/firmware.bin"
  env "${DRIVE_ENV[@]}" "${as_nobody[@]}" "$CLI_EXE" check "$TARGET" --log "$RUN/nobody/logs/check.log" \
    </dev/null >"$RUN/out.txt" 2>"$RUN/err.txt"
  RC=$?
  set -e
  expect_rc 73
  expect_err_has "(a folder on its path is a symbolic link)"
  [ ! -e "$RUN/nobody/real/check.log" ] || fail "nobody's log was created through the link"
  # Without links, a relative path and .. work as before.
  cd "$RUN/nobody/real"
  run "$CLI_EXE" check "$TARGET" --log "../../nobody/real/./check.log"
  cd - >/dev/null
  expect_rc 3
  [ -s "$RUN/nobody/real/check.log" ] || fail "a log without links on its path was not written"
}

# nobody swaps a link between the drive and a decoy file while root checks the link,
# over and over: the decoy is never opened (its opens counted by inotify, which does
# not count a lookup with O_PATH), the drive is.
case_device_swapped() {
  [ "$(id -u)" = 0 ] || { log "SKIP: needs root (files of nobody)"; exit 0; }
  local as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  local dir=$RUN/swap
  mkdir -p "$dir"
  chown nobody "$dir"
  "${as_nobody[@]}" sh -c ": >'$dir/decoy.dev'"
  /usr/bin/python3 "$HERE/count_opens.py" "$dir/decoy.dev" "$RUN/opens.txt" &
  WATCHER=$!
  local watcher=$WATCHER
  trap 'kill "$WATCHER" "$FLIPPER" 2>/dev/null || true' EXIT
  "${as_nobody[@]}" /usr/bin/python3 -c '
import os, sys
d, target = sys.argv[1], sys.argv[2]
os.symlink(target, d + "/drive")
while not os.path.exists(d + "/stop"):
    for to in (d + "/decoy.dev", target):
        os.symlink(to, d + "/next")
        os.replace(d + "/next", d + "/drive")' "$dir" "$TARGET" &
  FLIPPER=$!
  local flipper=$FLIPPER i reached=0 refused=0
  for ((i = 0; i < 100; i++)); do [ -s "$RUN/opens.txt" ] && break; sleep 0.05; done
  for ((i = 0; i < 300; i++)); do
    run "$CLI_EXE" check "$dir/drive"
    case $RC in
      3) reached=$((reached + 1)) ;;
      2 | 6) refused=$((refused + 1)) ;;
      *) kill "$flipper" "$watcher"; fail "check ended with $RC" ;;
    esac
  done
  "${as_nobody[@]}" touch "$dir/stop"
  wait "$flipper"
  kill "$watcher"
  wait "$watcher" || true
  log "300 checks through the swapped link: $reached reached the drive, $refused refused; decoy $(tail -n1 "$RUN/opens.txt")"
  if [ "$reached" = 0 ] || [ "$refused" = 0 ]; then fail "the link was not swapped under the checks"; fi
  [ "$(tail -n1 "$RUN/opens.txt")" = "opened 0 times" ] || fail "the decoy was opened: $(tail -n1 "$RUN/opens.txt")"
}

# Started with the standard streams closed, the program writes nothing into the
# files it opens (the lock, the log, the drive): descriptors 0 to 2 are /dev/null's.
case_closed_streams() {
  drive_env
  local expected args=()
  for expected in "3 $TARGET" "2 $ORDINARY" "2 $ORDINARY --log $RUN/check.log"; do
    read -r -a args <<<"${expected#* }"
    set +e
    env "${DRIVE_ENV[@]}" "${AS_ROOT[@]}" "$CLI_EXE" check "${args[@]}" <&- >&- 2>&-
    RC=$?
    set -e
    expect_rc "${expected%% *}"
  done
  [ ! -s "$TARGET" ] || fail "the target drive's device was written to: $(head -c 200 "$TARGET")"
  [ ! -s "$ORDINARY" ] || fail "the ordinary drive's device was written to: $(head -c 200 "$ORDINARY")"
  # The log holds its own lines alone, each with its time.
  grep -qF "message: Error: $(msg kMessageNoTargetDrive)" "$RUN/check.log" || fail "the log lacks the check's end"
  ! grep -qv '^20[0-9][0-9]-[0-9][0-9]-[0-9][0-9]T' "$RUN/check.log" || fail "$(printf 'the log holds other lines:\n%s' "$(cat "$RUN/check.log")")"
  [ ! -e /run/kr52t7q-fw.pid ] || fail "the marker was left"
}

# A device path with a line feed in it (a link named so) is one line in the system
# log: it cannot forge a line of its own.
case_device_name_line_feed() {
  local forged=$'drive\nkr52t7q-fw[1]: forged'
  ln -s "$TARGET" "$RUN/$forged"
  run "$CLI_EXE" check "$RUN/$forged"
  expect_rc 3
  local name="$RUN/drive / kr52t7q-fw[1]: forged"
  expect_syslog "info kr52t7q-fw: $name: Checking $name (VORN KR-52T7Q-X D110)
info kr52t7q-fw: $name: This drive needs the firmware update.
info kr52t7q-fw: $name: exit code 3: This drive needs the firmware update."
}

# Ctrl+Z, and SIGTTIN and SIGTTOU as a background job would get them, during the
# download: the program does not stop; Ctrl+Z is answered with the notice, and
# the update ends confirmed. The program runs as a job of a shell with job control
# on the terminal, as from a user's shell: in a process group without such a shell
# the kernel itself would ignore the stops.
case_ctrl_z_held() {
  WRITE_MS=3000
  drive_env
  local shellpid=$RUN/shellpid input=$RUN/input i
  mkfifo "$input"
  exec 7<>"$input"
  set -m
  script -qfec "bash -c 'set -m; echo \$\$ >$shellpid; env ${DRIVE_ENV[*]} ${AS_ROOT[*]} $CLI_FLASH_EXE update --yes $TARGET; echo exit=\$?'" \
    "$RUN/typescript" <"$input" >/dev/null 2>&1 &
  local holder=$!
  set +m
  HOLDER=$holder
  trap 'kill "$HOLDER" 2>/dev/null || true' EXIT
  for ((i = 0; i < 200; i++)); do
    if grep -q '^target cdb=3B06' "$DRIVE_OUT/log.txt" 2>/dev/null; then break; fi
    sleep 0.05
  done
  grep -q '^target cdb=3B06' "$DRIVE_OUT/log.txt" || fail "the update did not start sending the firmware"
  local pid
  pid=$(pgrep -P "$(cat "$shellpid")")
  printf '\032' >&7 # Ctrl+Z, typed on the program's terminal
  sleep 0.3
  kill -s TTIN "$pid"
  kill -s TTOU "$pid"
  sleep 0.3
  [ "$(awk '{print $3}' "/proc/$pid/stat")" != T ] || fail "the program was stopped"
  wait "$holder" || true
  exec 7>&-
  grep -q 'exit=0' "$RUN/typescript" || fail "the update did not end with 0: $(tail -n3 "$RUN/typescript")"
  grep -q 'The firmware update cannot be stopped now; wait until it ends.' "$RUN/typescript" ||
    fail "Ctrl+Z was not answered"
  grep -qF "$(msg kMessageUpdated)" "$RUN/typescript" || fail "no success"
  cmp "$FLASH_IMAGE" "$DRIVE_OUT/image.bin" || fail "the drive received another image"
}

# A user cannot keep root from updating: nobody binds the socket that was once the
# lock and cannot create the lock file; root's update then goes through, and a
# check by nobody meanwhile is told that another copy runs and sends nothing.
case_lock_not_squatted() {
  [ "$(id -u)" = 0 ] || { log "SKIP: needs root"; exit 0; }
  local as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  "${as_nobody[@]}" /usr/bin/python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(b"\0vorn-kr52t7q-x-firmware-updater")
print("bound", flush=True)
time.sleep(30)' >"$RUN/squatter.txt" &
  local squatter=$! i
  for ((i = 0; i < 100; i++)); do
    grep -q bound "$RUN/squatter.txt" && break
    sleep 0.05
  done
  grep -q bound "$RUN/squatter.txt" || fail "nobody could not bind the old lock's socket"
  if "${as_nobody[@]}" sh -c ': >/run/kr52t7q-fw.lock' 2>/dev/null; then fail "nobody created the lock file"; fi
  WRITE_MS=3000
  chmod 666 "$TARGET"
  start_update
  [ "$(stat -c '%a %U' /run/kr52t7q-fw.lock)" = "600 root" ] || fail "lock file: $(stat -c '%a %U' /run/kr52t7q-fw.lock)"
  if "${as_nobody[@]}" sh -c 'exec 9</run/kr52t7q-fw.lock' 2>/dev/null; then fail "nobody opened the lock file"; fi
  expect_second_copy_refused "$RUN/nobody" "${as_nobody[@]}" "$CLI_EXE"
  local user_out=$RUN/nobody user_rc
  wait_update
  kill "$squatter" 2>/dev/null || true
  wait "$squatter" 2>/dev/null || true
  expect_rc 0
  grep -qx "$(msg kMessageUpdated)" "$RUN/out.txt" || fail "no success"
  [ ! -e /run/kr52t7q-fw.pid ] || fail "the marker outlived the update"
  # Afterwards nobody's check goes ahead.
  rm -f "$user_out/log.txt"
  set +e
  native_env "$TARGET" "" "$user_out" "SGDRIVE_FIRMWARE=$RUN/firmware.bin"
  env "${DRIVE_ENV[@]}" "${as_nobody[@]}" "$CLI_EXE" check "$TARGET" </dev/null >"$user_out/out.txt" 2>"$user_out/err.txt"
  user_rc=$?
  set -e
  [ "$user_rc" = 0 ] || fail "nobody's check after the update ended with $user_rc, expected 0"
}

# --json: one document on standard output whatever the outcome, everything else on
# standard error, the exit codes as without it. The documents are kept in $RUN.
case_json() {
  # A device path is any bytes the user gave: quotes, a backslash, a Latin-1 byte.
  local odd
  odd="$RUN/odd\"\\$(printf '\351').dev"
  mv "$TARGET" "$odd"
  TARGET=$odd
  run "$CLI_EXE" list --json "$TARGET" "$ORDINARY"
  expect_rc 0
  expect_json command=list "system=$SYSTEM" message=null 'drives#=2' "drives.0.device=$(printf '%s' "$TARGET" | iconv -f latin1 -t utf-8)" \
    drives.0.vendor=VORN drives.0.product=KR-52T7Q-X drives.0.revision=D110 drives.0.target=true \
    drives.0.family=RT6 drives.0.state=needs-update "drives.1.device=$ORDINARY" drives.1.target=false \
    drives.1.state=not-target drives.1.family=null
  grep -qF 'Checking' "$RUN/err.txt" || fail "the list's check is not on standard error"
  grep -qF '\"\\\u00E9.dev"' "$RUN/out.txt" || fail "the device path is not escaped"
  # Back to a plain name for the documents docs/json-output.md shows.
  mv "$TARGET" "$RUN/target.dev"
  TARGET=$RUN/target.dev
  run "$CLI_EXE" list --json "$TARGET" "$ORDINARY"
  cp "$RUN/out.txt" "$RUN/list.json"

  run "$CLI_EXE" check --json "$TARGET"
  expect_rc 3
  expect_json command=check message.id=needs-update 'drives#=1' drives.0.state=needs-update
  cp "$RUN/out.txt" "$RUN/check.json"

  # A refusal: the default build carries the test image; nothing is sent after the reads.
  run "$CLI_EXE" update --yes --json "$TARGET"
  expect_rc 5
  expect_json result=refused failure=null message.id=test-image drives.0.state=needs-update
  expect_err_has "Error: $(msg kMessageTestImage)"

  # A failure: the drive goes away in the middle of the download.
  rm -f "$DRIVE_OUT/log.txt"
  FAULT=chunk=40:enodev
  run "$CLI_FLASH_EXE" update --yes --json "$TARGET"
  FAULT=
  expect_rc 14
  expect_json result=failed failure=4 message.id=failure-chunk drives.0.state=needs-update
  expect_err_has "Error: $(msg kMessageFailureChunk)"
  cp "$RUN/out.txt" "$RUN/update-failed.json"

  # The whole update: the stages and the progress on standard error.
  rm -f "$DRIVE_OUT/log.txt"
  LOGIND=$FAKE_LOGIND_DIR
  run "$CLI_FLASH_EXE" update --yes --json "$TARGET"
  LOGIND=
  expect_rc 0
  expect_json command=update result=updated failure=null message.id=updated \
    "message.text=$(msg kMessageUpdated)" drives.0.family=RT6 drives.0.state=current \
    firmware_before=D110 firmware_after=E202
  expect_err_has "Sending the firmware: 128/128 chunks"
  expect_err_has "$(msg kMessageUpdated)"
  expect_err_has "$TARGET: firmware D110 → E202"
  cmp "$FLASH_IMAGE" "$DRIVE_OUT/image.bin" || fail "the drive received another image than the embedded one"
  cp "$RUN/out.txt" "$RUN/update.json"
  run "$CLI_EXE" check --json "$TARGET"
  expect_rc 0
  expect_json message.id=up-to-date drives.0.revision=E202 drives.0.state=current

  # A command line that cannot be run, and a log that cannot be written.
  run "$CLI_EXE" check --json "$TARGET" "$ORDINARY"
  expect_rc 1
  expect_json command=check message.id=bad-command-line 'drives#=0'
  run "$CLI_EXE" check --json --log "$RUN/no-such-folder/x.log" "$TARGET"
  expect_rc 73
  expect_json message.id=log-not-writable 'drives#=0'
}

# Started by pkexec (deploy/polkit): the program gets a cleared environment, pkexec's
# few variables (PATH from its safe list, LOGNAME, USER and HOME of root, SHELL and
# TERM kept, PKEXEC_UID the caller's) and root's home as its working folder; its
# streams stay the caller's terminal. Here with env -i, a home of its own for root's
# and, besides pkexec's variables, only the stand-ins' (LD_PRELOAD and SGDRIVE_*:
# the drive itself, which pkexec never touches). The question is asked and answered
# on the terminal, a relative log lands in that home (not in the caller's folder),
# no log is written without --log, and --json is one document there too.
case_pkexec_environment() {
  local home=$RUN/root-home
  mkdir -p "$home"
  native_env "$TARGET" "" "$DRIVE_OUT" "SGDRIVE_WRITE_MS=$WRITE_MS" "SYSLOG_SHIM_OUT=$SYSLOG" \
    "SGDRIVE_FIRMWARE=$RUN/firmware.bin"
  local pkexec_env=(env -i "PATH=/usr/sbin:/usr/bin:/sbin:/bin:$home/bin" LOGNAME=root USER=root
    "HOME=$home" SHELL=/bin/bash TERM=xterm PKEXEC_UID=1000 "${DRIVE_ENV[@]}")

  # The update asked on the terminal, answered y, its log named relative.
  set +e
  python3 - "$home" "$RUN/typescript" "${pkexec_env[@]}" "$CLI_FLASH_EXE" update "$TARGET" \
    --log update.log <<'PY'
import os, subprocess, sys, time
cwd, typescript, command = sys.argv[1], sys.argv[2], sys.argv[3:]
master, slave = os.openpty()
program = subprocess.Popen(command, cwd=cwd, stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
os.close(slave)
shown, answered = b"", False
deadline = time.monotonic() + 120
while time.monotonic() < deadline:
    try:
        part = os.read(master, 65536)
    except OSError:
        break
    if not part:
        break
    shown += part
    if not answered and b"[y/N]" in shown:
        os.write(master, b"y\r")
        answered = True
open(typescript, "wb").write(shown)
try:
    code = program.wait(30)
except subprocess.TimeoutExpired:
    program.kill()
    sys.exit("the program did not end")
if not answered:
    sys.exit("the program did not ask")
sys.exit(code)
PY
  RC=$?
  set -e
  expect_rc 0
  grep -qF "Update the firmware of $TARGET (VORN KR-52T7Q-X D110)? Do not switch off the computer while it works. [y/N]" \
    "$RUN/typescript" || fail "the question was not asked on the terminal"
  grep -qF "$(msg kMessageUpdated)" "$RUN/typescript" || fail "no success on the terminal"
  cmp "$FLASH_IMAGE" "$DRIVE_OUT/image.bin" || fail "the drive received another image than the embedded one"
  [ -s "$home/update.log" ] || fail "the relative log is not in the working folder (root's home)"
  [ "$(tail -n1 "$home/update.log" | cut -d' ' -f2-)" = "exit code 0" ] || fail "the log does not end with the exit code"

  # Without --log no log is written, in the working folder or the home; --json is one
  # document on standard output, from / as well.
  rm "$home/update.log"
  local folder
  for folder in "$home" /; do
    set +e
    (cd "$folder" && "${pkexec_env[@]}" "$CLI_EXE" check --json "$TARGET" </dev/null >"$RUN/out.txt" 2>"$RUN/err.txt")
    RC=$?
    set -e
    expect_rc 0
    expect_json command=check message.id=up-to-date drives.0.revision=E202 drives.0.state=current
  done
  [ -z "$(ls -A "$home")" ] || fail "$(printf 'a file was written without --log:\n%s' "$(ls -A "$home")")"
}

# A user cannot make a stale marker stop every user's list and check: the marker
# of a root copy killed before it could remove it names a number the kernel may
# give to any later process. A marker names a running copy only when that process
# started when the marker says; a marker with the number alone (an older copy's)
# is taken as it always was.
case_lock_not_fooled_by_a_reused_number() {
  [ "$(id -u)" = 0 ] || { log "SKIP: needs root"; exit 0; }
  local as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  chmod 666 "$TARGET"
  "${as_nobody[@]}" sleep 60 &
  local other=$! start row marker out rc
  OTHER=$other
  trap 'kill "$OTHER" 2>/dev/null || true' EXIT
  start=$(sed 's/.*) //' "/proc/$other/stat" | cut -d' ' -f20)
  for row in "other-start:$other $((start + 1))" "its-start:$other $start" "number-alone:$other"; do
    marker=${row#*:}
    tr ' ' '\n' <<<"$marker" >/run/kr52t7q-fw.pid
    out=$RUN/${row%%:*}
    if [ "${row%%:*}" != other-start ]; then
      expect_second_copy_refused "$out" "${as_nobody[@]}" "$CLI_EXE"
      continue
    fi
    mkdir -p "$out"
    chmod 777 "$out"
    set +e
    native_env "$TARGET" "" "$out"
    env "${DRIVE_ENV[@]}" "${as_nobody[@]}" "$CLI_EXE" check "$TARGET" </dev/null >"$out/out.txt" 2>"$out/err.txt"
    rc=$?
    set -e
    [ "$rc" = 3 ] || fail "with a marker of a process that started later, nobody's check ended with $rc, expected 3"
  done
  kill "$other"
  wait "$other" 2>/dev/null || true
}

# A user's check that began just before root's update still sends its commands:
# root waits for it to let go of the users' lock (a few seconds at most) before its
# update begins, so that none of them comes between root's. Here nobody holds that
# lock for 3 s; when it lets go, root's update has read the drive and sent nothing
# more.
case_lock_not_shared_with_a_reading_copy() {
  [ "$(id -u)" = 0 ] || { log "SKIP: needs root"; exit 0; }
  : >"$DRIVE_OUT/log.txt"
  setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/bin/python3 -c '
import os, socket, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(b"\0vorn-kr52t7q-x-firmware-updater")
print("bound", flush=True)
time.sleep(3)
seen = os.pread(9, 1 << 20, 0).decode()
print("tray opened before" if "cdb=1B0000000200" in seen else "no tray before", flush=True)
print("lines %d" % seen.count("\n"), flush=True)
s.close()' 9<"$DRIVE_OUT/log.txt" >"$RUN/holder.txt" &
  local holder=$! i
  HOLDER=$holder
  trap 'kill "$HOLDER" 2>/dev/null || true' EXIT
  for ((i = 0; i < 100; i++)); do
    grep -q bound "$RUN/holder.txt" && break
    sleep 0.05
  done
  grep -q bound "$RUN/holder.txt" || fail "nobody could not bind the users' lock"
  local started ended
  started=$(date +%s%N)
  run "$CLI_FLASH_EXE" update --yes "$TARGET"
  ended=$(date +%s%N)
  wait "$holder" || true
  log "the update took $(((ended - started) / 1000000)) ms"
  expect_rc 0
  grep -qx 'no tray before' "$RUN/holder.txt" || fail "root opened the tray while nobody held the lock"
  # Root had read the drive (naming, then qualification) and was waiting.
  grep -qx 'lines 3' "$RUN/holder.txt" || fail "$(printf 'the drive log when nobody let go:\n%s' "$(cat "$RUN/holder.txt")")"
  expect_drive_log "$NAMING
$QUALIFY
$QUALIFY
$TRAY_OPEN
$FLASHED"
}

# A log that reaches the file size limit (ulimit -f): the writes that pass it fail,
# the program says so once and the update goes on to its end. The log is an old one
# already bigger than any file the stand-in writes, so that only the program's log
# meets the limit.
case_log_file_size_limit() {
  local log=$RUN/update.log size=$((4 * 1024 * 1024))
  head -c "$size" /dev/zero | tr '\0' '.' >"$log"
  run prlimit --fsize=$((size + 700)) -- "$CLI_FLASH_EXE" update --yes "$TARGET" --log "$log"
  expect_rc 0
  expect_err_has "Warning: the log file could not be written to."
  grep -qx "$(msg kMessageUpdated)" "$RUN/out.txt" || fail "no success"
  [ "$(stat -c %s "$log")" -le $((size + 700)) ] || fail "the log passed the limit"
  expect_drive_log "$NAMING
$QUALIFY
$QUALIFY
$TRAY_OPEN
$FLASHED"
  cmp "$FLASH_IMAGE" "$DRIVE_OUT/image.bin" || fail "the drive received another image"
}

# Ctrl+S typed on the terminal during the download stops what the terminal shows,
# never the update: the drive gets every chunk, the commit and the confirmation
# while the program's output waits (the program cannot end before it is shown);
# Ctrl+Q then lets it show everything and end. Nothing reads the terminal meanwhile.
case_ctrl_s_download_goes_on() {
  drive_env
  set +e
  python3 - "$RUN/typescript" "$DRIVE_OUT/log.txt" env "${DRIVE_ENV[@]}" "${AS_ROOT[@]}" \
    "$CLI_FLASH_EXE" update --yes "$TARGET" <<'PY'
import os, subprocess, sys, time
typescript, drive_log, command = sys.argv[1], sys.argv[2], sys.argv[3:]

def drive_has(part, count, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            if open(drive_log).read().count(part) >= count:
                return True
        except FileNotFoundError:
            pass
        time.sleep(0.05)
    return False

master, slave = os.openpty()
program = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
os.close(slave)
if not drive_has("target cdb=3B06", 1, 30):
    program.kill()
    sys.exit("the download did not begin")
os.write(master, b"\x13")  # Ctrl+S
started = time.monotonic()
# The confirmation: the third revision INQUIRY (two qualifications before the flash).
confirmed = drive_has("target cdb=120000006000", 3, 60)
print("after %.1f s with the terminal paused the drive had %d of 128 chunks"
      % (time.monotonic() - started, open(drive_log).read().count("target cdb=3B06")), file=sys.stderr)
waiting = program.poll() is None
os.write(master, b"\x11")  # Ctrl+Q
shown = b""
deadline = time.monotonic() + 30
while time.monotonic() < deadline:
    try:
        part = os.read(master, 65536)
    except OSError:
        break
    if not part:
        break
    shown += part
open(typescript, "wb").write(shown)
try:
    code = program.wait(30)
except subprocess.TimeoutExpired:
    program.kill()
    sys.exit("the program did not end")
if not confirmed:
    sys.exit("the drive was not confirmed while the terminal was paused")
if not waiting:
    sys.exit("the program ended while its terminal was paused")
sys.exit(code)
PY
  RC=$?
  set -e
  expect_rc 0
  grep -qF "$(msg kMessageUpdated)" "$RUN/typescript" || fail "no success on the terminal"
  grep -qF "Sending the firmware: 128/128 chunks" "$RUN/typescript" || fail "the progress was not shown"
  expect_drive_log "$NAMING
$QUALIFY
$QUALIFY
$TRAY_OPEN
$FLASHED"
}

# SIGTERM after the drive has changed, while the JSON document waits for a reader
# that takes its time (a full pipe): answered with the notice; the document, the log
# and the system log all tell the attempt's end, and so does the exit code.
case_json_signal_after_the_change() {
  drive_env
  set +e
  python3 - "$RUN" env "${DRIVE_ENV[@]}" "${AS_ROOT[@]}" "$CLI_FLASH_EXE" update --yes --json "$TARGET" \
    --log "$RUN/update.log" <<'PY'
import fcntl, os, signal, subprocess, sys, time
run, command = sys.argv[1], sys.argv[2:]
reader, writer = os.pipe()
# Filled before the program starts: its document waits for the reader.
fcntl.fcntl(writer, fcntl.F_SETFL, os.O_NONBLOCK)
filler = 0
try:
    while True:
        filler += os.write(writer, b"." * 4096)
except BlockingIOError:
    pass
fcntl.fcntl(writer, fcntl.F_SETFL, 0)
err = open(os.path.join(run, "err.txt"), "wb")
program = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=writer, stderr=err)
os.close(writer)
deadline = time.monotonic() + 60
said = lambda: "firmware D110 \u2192 E202" in open(os.path.join(run, "err.txt"), encoding="utf-8").read()
while time.monotonic() < deadline and not said():
    time.sleep(0.05)
if not said():
    program.kill()
    sys.exit("the update did not end")
time.sleep(0.3)
if program.poll() is not None:
    sys.exit("the program did not wait for its reader")
program.send_signal(signal.SIGTERM)
time.sleep(0.3)
data = b""
while True:
    part = os.read(reader, 65536)
    if not part:
        break
    data += part
open(os.path.join(run, "out.txt"), "wb").write(data[filler:])
sys.exit(program.wait(30))
PY
  RC=$?
  set -e
  expect_rc 0
  expect_json command=update result=updated message.id=updated firmware_after=E202
  expect_err_has "The firmware update cannot be stopped now; wait until it ends."
  [ "$(tail -n1 "$RUN/update.log" | cut -d' ' -f2-)" = "exit code 0" ] || fail "the log does not end with exit code 0"
  tail -n1 "$SYSLOG" | grep -qxF "info kr52t7q-fw: $TARGET: exit code 0: $(msg kMessageUpdated)" ||
    fail "the system log does not end with the result: $(tail -n1 "$SYSLOG")"
  cmp "$FLASH_IMAGE" "$DRIVE_OUT/image.bin" || fail "the drive received another image"
}

fn="case_${CASE//-/_}"
declare -F "$fn" >/dev/null || { echo "unknown case $CASE" >&2; exit 2; }
"$fn"
log PASS
