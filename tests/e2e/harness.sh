# shellcheck shell=bash
# What the end-to-end cases of the dialog (run_e2e.sh) and of the command line, under
# Wine (cli/run_wine.sh) and natively (cli/run_native.sh), share: the stand-in drive
# (tests/e2e/sgdrive) and its preload, the drive log as the cases compare it, and the
# checks of a run's exit code, streams and JSON document. Sourced, with messages.sh.
#
#   standin_files DIR              the stand-in's two drives and its output folder
#   standin_wine_drives MS         the same under Wine as D: and E: (e2e_lib.sh)
#   standin_env PRELOAD TARGET ORDINARY OUT [VAR=VALUE...]
#                                  DRIVE_ENV: the words for env(1) that preload it
#   drive_log_lines IN OUT         the expected log lines for this way to the drive
#   drive_log_shape LOG DIRECTION  a log folded as the cases compare it
#   drive_log_differs LOG DIRECTION EXPECTED
#   show_streams                   the last run's standard output and error
#   expect_rc CODE, expect_out TEXT, expect_err_has TEXT, expect_json PATH=VALUE...,
#   expect_drive_log EXPECTED      the checks of the last run
#
# The runner's part: fail MESSAGE, which reports a failed check and ends the case;
# for the expect_* checks of a program's run, RC (its exit code), STREAMS (the
# folder of its out.txt and err.txt, line ends as on Linux) and JSON_OUT (its
# standard output as the program wrote it, line ends included).

HARNESS_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/e2e/messages.sh
source "$HARNESS_DIR/messages.sh"

# standin_files DIR: DRIVE_OUT (DIR/drive, where the stand-in writes its log and the
# image it received), TARGET and ORDINARY: empty files the stand-in answers for as the
# target drive and an ordinary DVD drive.
standin_files() {
  DRIVE_OUT=$1/drive
  TARGET=$1/target.dev
  ORDINARY=$1/ordinary.dev
  mkdir -p "$DRIVE_OUT"
  : >"$TARGET"
  : >"$ORDINARY"
}

# standin_wine_drives MS: the stand-in's files in the case's folder, D: the ordinary
# drive and E: the target, mapped as docs/wine.md tells a Linux user; Wine's server
# started again to see them, and a session held up (MS: how long the letters may
# take to show as CD-ROM drives) for the program started next.
standin_wine_drives() {
  standin_files "$E2E_RUN"
  mkdir -p "$E2E_DIR/cdrom-d" "$E2E_DIR/cdrom-e"
  e2e_map_cdrom d "$E2E_DIR/cdrom-d" "$ORDINARY"
  e2e_map_cdrom e "$E2E_DIR/cdrom-e" "$TARGET"
  "$WINESERVER" -k 2>/dev/null || true
  "$WINESERVER" -w 2>/dev/null || true
  e2e_hold_session cdrom d "$1" cdrom e "$1"
}

# standin_env PRELOAD TARGET ORDINARY OUT [VAR=VALUE...]: DRIVE_ENV, the VAR=VALUE
# words that preload the stand-in drive: LD_PRELOAD=PRELOAD (sgdrive.so, natively
# with the system log's stand-in after it), the files it answers for as the target
# and as the ordinary drive (none when ORDINARY is empty), the folder it writes to,
# then the settings given (SGDRIVE_FAULT, SGDRIVE_WRITE_MS, SGDRIVE_DEVICE=sr
# natively ...), each only when given: the stand-in tells an empty one from none.
# PRELOAD_VAR, when set, is the variable that carries PRELOAD instead of LD_PRELOAD
# (GUEST_LD_PRELOAD for a program started under qemu-user: cli/start_qemu.sh).
standin_env() {
  DRIVE_ENV=("${PRELOAD_VAR:-LD_PRELOAD}=$1" "SGDRIVE_TARGET=$2")
  if [ -n "$3" ]; then DRIVE_ENV+=("SGDRIVE_ORDINARY=$3"); fi
  DRIVE_ENV+=("SGDRIVE_OUT=$4" "${@:5}")
}

# drive_log_lines IN OUT: the lines of the drive log the cases expect, in
# drive_log_shape's form, for a way to the drive that shows a command without data
# as IN when the program sends it as reading and as OUT when as writing (Wine's
# pass-through: in and out; SG_IO natively: none and none). Sets NO_DATA_IN for
# expect_drive_log.
#   NAMED_ORDINARY, NAMED_TARGET  the INQUIRY that names each drive
#   NAMING          every drive named, the ordinary one (D:) first
#   ASK_REVISION    the INQUIRY that asks the target for its firmware revision
#   QUALIFY         that, then its identification block read
#   TUR             a TEST UNIT READY, without its count and answer
#   TRAY_OPEN       the tray opened, and the drive without a disc
#   PREPARE         the WRITE BUFFER that prepares the download, without its answer
#   FLASHED         from the prepare to the confirmation of a whole update: the
#                   image, the commit, the drive's write, its reset, the tray closed
#                   and the new firmware asked for
#   GONE_AT_CHUNK_40  the prepare, then the drive gone at the 40th chunk
#                   (SGDRIVE_FAULT=chunk=40:enodev)
# shellcheck disable=SC2034 # read by the runners
drive_log_lines() {
  NO_DATA_IN=$1
  NAMED_ORDINARY='1 ordinary cdb=12000000C000 dir=in len=192 timeout=2000 -> good'
  NAMED_TARGET='1 target cdb=12000000C000 dir=in len=192 timeout=2000 -> good'
  NAMING="$NAMED_ORDINARY
$NAMED_TARGET"
  ASK_REVISION='1 target cdb=120000006000000000000000 dir=in len=96 timeout=5000 -> good'
  QUALIFY="$ASK_REVISION
1 target cdb=3C06001EC000000100000000 dir=in len=256 timeout=60000 -> good"
  TUR="target cdb=000000000000000000000000 dir=$1 len=0 timeout=5000"
  TRAY_OPEN="1 target cdb=1B0000000200000000000000 dir=$1 len=0 timeout=60000 -> good
1 $TUR -> check 02/3A/02"
  PREPARE="target cdb=3B0100000000000000A50000 dir=$2 len=0 timeout=60000 ->"
  FLASHED="1 $PREPARE good
128 target chunk -> good
1 target cdb=3B0700000000000000005AC3 dir=$2 len=0 timeout=60000 -> good
many target writing
1 $TUR -> check 06/29/00
2 $TUR -> check 02/3A/02
1 target cdb=1B0000000300000000000000 dir=$1 len=0 timeout=60000 -> good
$ASK_REVISION"
  GONE_AT_CHUNK_40="1 $PREPARE good
39 target chunk -> good
1 target cdb=3B060009C000004000000000 dir=out len=16384 timeout=60000 -> errno ENODEV"
}

# drive_log_shape LOG TUR_DIRECTION: the log with the 128 chunks and the progress
# reports each folded into one line, "COUNT LINE", COUNT "many" for three or more
# progress reports. TUR_DIRECTION is how the log shows a TEST UNIT READY's direction
# ("in" through Wine's pass-through, "none" through SG_IO natively). Nothing for a
# missing log.
drive_log_shape() {
  [ -f "$1" ] || return 0
  awk -v writing="^target cdb=0+ dir=$2 len=0 timeout=5000 -> check 02/04/08( info=[0-9]+)?\$" '
        function flush() {
            if (n) print (prev == "target writing" && n >= 3 ? "many" : n) " " prev
        }
        {
            line = $0
            if (line ~ /^target cdb=3B06[0-9A-F]+ dir=out len=16384 timeout=60000 -> good$/)
                line = "target chunk -> good"
            else if (line ~ writing)
                line = "target writing"
            if (line == prev) { n++; next }
            flush()
            prev = line
            n = 1
        }
        END { flush() }' "$1"
}

# drive_log_differs LOG TUR_DIRECTION EXPECTED: nothing when the log has the expected
# shape; otherwise says why (and shows the difference on standard error).
drive_log_differs() {
  local log=$1 direction=$2 expected=$3 actual
  if [ -f "$log" ] && grep -q '^BAD' "$log"; then
    grep '^BAD' "$log" >&2
    echo "the drive received requests the program must never make"
    return
  fi
  actual=$(drive_log_shape "$log" "$direction")
  if [ "$actual" != "$expected" ]; then
    printf 'expected:\n%s\nactual:\n%s\n' "$expected" "$actual" >&2
    echo "the drive received other commands"
  fi
}

# show_streams: the last run's standard output and error, those it left, on
# standard error.
show_streams() {
  local f
  for f in out err; do
    if [ -f "$STREAMS/$f.txt" ]; then
      printf -- '--- %s\n' "$f" >&2
      cat "$STREAMS/$f.txt" >&2
    fi
  done
}

expect_rc() { [ "$RC" = "$1" ] || fail "exit code $RC, expected $1"; }
expect_out() {
  [ "$(cat "$STREAMS/out.txt")" = "$1" ] || fail "$(printf 'standard output differs; expected:\n%s' "$1")"
}
expect_err_has() { grep -qF -- "$1" "$STREAMS/err.txt" || fail "standard error lacks: $1"; }

# expect_json PATH=VALUE...: standard output is one valid --json document with
# these values, and the exit code it tells is the program's.
expect_json() {
  python3 "$HARNESS_DIR/../support/check_json.py" "$JSON_OUT" "exit_code=$RC" "$@" ||
    fail "the JSON document differs"
}

# expect_drive_log EXPECTED: the stand-in's log, in drive_log_shape's form, is
# EXPECTED (after drive_log_lines; "" for a log the drive never had).
expect_drive_log() {
  local why
  why=$(drive_log_differs "$DRIVE_OUT/log.txt" "$NO_DATA_IN" "$1")
  [ -z "$why" ] || fail "$why"
}
