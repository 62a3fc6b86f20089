# shellcheck shell=bash
# The stand-in drive's log (tests/e2e/sgdrive) as the end-to-end cases compare it,
# for the dialog's cases under Wine and the command line's, native and under Wine.
# Sourced; defines two functions.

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
