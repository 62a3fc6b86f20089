#!/usr/bin/env bash
# shellcheck disable=SC2317 # the checks are called by name: check_CASE
# Judges one case of the kernel lane from what the guest recorded in
# $LANE_OUT/results/CASE (run_guest.sh boots once for all of them):
#
#   check_case.sh CASE
#
# Environment (set by CTest): LANE_OUT, FLASH_IMAGE (the image the tests' flasher
# carries). A case the guest did not finish fails with the console's tail.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/messages.sh
source "$HERE/../e2e/messages.sh"
CASE=${1:?usage: check_case.sh CASE}
: "${LANE_OUT:?}" "${FLASH_IMAGE:?}"
R=$LANE_OUT/results/$CASE

fail() {
  printf '[kernel %s] FAIL: %s\n' "$CASE" "$*" >&2
  exit 1
}
pass() {
  printf '[kernel %s] PASS\n' "$CASE"
  exit 0
}

if [ ! -f "$R/done" ]; then
  printf '[kernel %s] the guest did not finish this case; the console ends with:\n' "$CASE" >&2
  tail -n 40 "$LANE_OUT/console.log" >&2 2>/dev/null || echo "(no console)" >&2
  fail "no result"
fi
grep -a 'kernel lane: booted' "$LANE_OUT/console.log" || true

expect_rc() { # NAME CODE
  local rc
  rc=$(cat "$R/$1.rc")
  [ "$rc" = "$2" ] || fail "$1 ended with $rc, not $2; it wrote:
$(cat "$R/$1.out" "$R/$1.err")"
}
expect_has() { # FILE TEXT
  grep -qF -- "$2" "$R/$1" || fail "$1 lacks: $2
it holds:
$(cat "$R/$1")"
}
expect_lacks() { # FILE PATTERN WHY
  ! grep -qE -- "$2" "$R/$1" || fail "$1: $3:
$(grep -E -- "$2" "$R/$1")"
}

# A sysfs value without the spaces that pad it.
trim() { sed 's/^ *//; s/ *$//' <<<"$1"; }

# The drive's log without its times: "target cdb=... -> ...".
drive_lines() { cut -d' ' -f2- "$R/drive/log.txt"; }
# The time (ms) of the first and last drive log line matching PATTERN.
first_ms() { { grep -E -- "$1" "$R/drive/log.txt" || true; } | head -n1 | cut -d' ' -f1; }

# The program's own commands as the drive logs them (no time-out reaches a USB drive).
PREPARE='cdb=3B0100000000000000A50000 '
COMMIT='cdb=3B0700000000000000005AC3 '
TRAY_CLOSE='cdb=1B0000000300000000000000 '
POLL='cdb=4A010000100000000800 '

check_transports() {
  # Every drive the kernel has, by its own sysfs names, is in the list: QEMU's four
  # and the USB function. The target is the VORN KR-52T7Q-X alone.
  local count width=0 device vendor model rev path line n=0 expected=
  count=$(wc -l <"$R/sysfs.txt")
  [ "$count" = 5 ] || fail "the guest has $count optical drives, not 5:
$(cat "$R/sysfs.txt")"
  while IFS='|' read -r device _; do
    [ ${#device} -gt "$width" ] && width=${#device}
  done <"$R/sysfs.txt"
  while IFS='|' read -r device vendor model rev path _; do
    local verdict="not a target"
    if [ "$(trim "$vendor")" = VORN ] && [ "$(trim "$model")" = KR-52T7Q-X ]; then verdict=target; fi
    line=$(printf '%-*s  %-32s  %s' "$width" "$device" "$n : $vendor$model$rev" "$verdict")
    expected="$expected${expected:+
}$line"
    n=$((n + 1))
  done <"$R/sysfs.txt"
  expect_rc list 0
  [ "$(cat "$R/list.out")" = "$expected" ] || fail "list differs from the kernel's sysfs; it wrote:
$(cat "$R/list.out")
sysfs gives:
$expected"
  # Each transport is there: libata (ata), virtio-scsi (virtio), xHCI's USB (usb2),
  # the software controller's USB (dummy_hcd).
  local transport
  for transport in /ata /virtio /usb /dummy_hcd.0/; do
    grep -q "|[^|]*$transport" "$R/sysfs.txt" || fail "no drive through $transport:
$(cat "$R/sysfs.txt")"
  done

  # list --json: the same drives, names trimmed, and each one's state.
  expect_rc list-json 0
  python3 - "$R/sysfs.txt" "$R/list-json.out" <<'PY' || fail "list --json differs from sysfs"
import json, sys
drives = [line.rstrip("\n").split("|") for line in open(sys.argv[1])]
doc = json.load(open(sys.argv[2]))
listed = doc["drives"]
assert len(listed) == len(drives), (listed, drives)
for entry, (device, vendor, model, rev, path, sg) in zip(listed, drives):
    want = {"device": device, "vendor": vendor.strip(), "product": model.strip(),
            "revision": rev.strip(), "target": vendor.strip() == "VORN"}
    got = {k: entry[k] for k in want}
    assert got == want, (got, want)
    if "dummy_hcd" in path:
        state = "needs-update"          # the stand-in at D110
    elif rev.strip() == "E201":
        state = "current"
    elif rev.strip() == "D110":
        state = "unreachable"           # refuses READ BUFFER without a disc
    else:
        state = "not-target"
    assert entry["state"] == state, (device, entry["state"], state)
PY

  # check on each: the reads each drive allows, in words.
  while IFS='|' read -r device vendor model rev path _; do
    local name=check-${device#/dev/}
    local heading
    heading="Checking $device ($(trim "$vendor") $(trim "$model") $(trim "$rev"))"
    expect_has "$name.out" "$heading"
    case "$path|$(trim "$rev")" in
      *dummy_hcd*)
        expect_rc "$name" 3
        expect_has "$name.out" "This drive needs the firmware update." ;;
      *"|E201")
        expect_rc "$name" 0
        expect_has "$name.out" "$(msg kMessageUpToDate)" ;;
      *"|D110")
        expect_rc "$name" 11
        expect_has "$name.err" "Error: $(msg kMessageFailureIdentify)"
        expect_has "$name.err" "The drive refused READ BUFFER (identification block): Not Ready (02/3A/00)" ;;
      *)
        expect_rc "$name" 2
        expect_has "$name.err" "$(msg kMessageNoTargetDrive)" ;;
    esac
  done <"$R/sysfs.txt"
  # QEMU saw the commands: READ BUFFER (60) reached the D110 drive (SCSI id 2), and
  # never the current E201 one (id 3), whose INQUIRY says enough.
  grep -q 'target 2 lun 0 tag -\?[0-9]* command 60 ' "$LANE_OUT/qemu-scsi.log" ||
    fail "QEMU's trace shows no READ BUFFER to the D110 drive"
  grep -q 'target 3 lun 0 tag -\?[0-9]* command 18 ' "$LANE_OUT/qemu-scsi.log" ||
    fail "QEMU's trace shows no INQUIRY to the E201 drive"
  ! grep -q 'target 3 lun 0 tag -\?[0-9]* command 60 ' "$LANE_OUT/qemu-scsi.log" ||
    fail "a READ BUFFER reached the current E201 drive"
}

# No kernel poll reached the drive between the program's prepare and its
# confirmation (the INQUIRY after the tray closed); PREPARED and CONFIRMED are their
# times.
expect_no_poll_during_update() {
  local prepared closed confirmed during
  prepared=$(first_ms "$PREPARE")
  closed=$(first_ms "$TRAY_CLOSE")
  if [ -z "$prepared" ] || [ -z "$closed" ]; then
    fail "the drive's log lacks the prepare or the tray's closing"
  fi
  confirmed=$(awk -v t="$closed" '$1 > t && $2 == "target" && $3 == "cdb=120000006000000000000000" { print $1; exit }' \
    "$R/drive/log.txt")
  [ -n "$confirmed" ] || fail "no confirmation INQUIRY after the tray closed"
  during=$(grep -F "$POLL" "$R/drive/log.txt" | awk -v a="$prepared" -v b="$confirmed" '$1 >= a && $1 <= b')
  [ -z "$during" ] || fail "the kernel polled the drive during the update:
$during"
  PREPARED=$prepared CONFIRMED=$confirmed
}

check_usb_update() {
  expect_rc update 0
  expect_has update.out "$(msg kMessageUpdated)"
  expect_has update.out "/dev/$(cat "$R/device"): firmware D110 → E202"
  [ ! -s "$R/update.err" ] || fail "a successful update wrote to standard error: $(cat "$R/update.err")"
  cmp "$FLASH_IMAGE" "$R/drive/image.bin" || fail "the drive received another image than the embedded one"
  local lines
  lines=$(drive_lines)
  [ "$(grep -c 'cdb=3B0600' <<<"$lines")" = 128 ] || fail "the drive did not receive 128 chunks"
  grep -qF "$COMMIT" <<<"$lines" || fail "no commit"
  grep -q 'check 02/04/08' <<<"$lines" || fail "the program did not follow the write"
  grep -q 'check 06/29/00' <<<"$lines" || fail "the reset was not seen"
  grep -qF "$TRAY_CLOSE" <<<"$lines" || fail "the tray was not closed"
  expect_has update.log 'confirmation: INQUIRY: revision E202'
  expect_rc check 0
  # The kernel's own media polls: before the prepare and after the confirmation,
  # never in between; polling restored exactly.
  expect_no_poll_during_update
  local before after
  before=$(grep -F "$POLL" "$R/drive/log.txt" | awk -v t="$PREPARED" '$1 < t' | wc -l)
  after=$(grep -F "$POLL" "$R/drive/log.txt" | awk -v t="$CONFIRMED" '$1 > t' | wc -l)
  [ "$before" -ge 2 ] || fail "the drive's log shows $before kernel polls before the prepare, not 2 or more"
  [ "$after" -ge 1 ] || fail "the drive's log shows no kernel poll after the confirmation"
  # The kernel polls on its own again: one poll comes as the program closes the
  # drive whatever the setting, so the periodic one is looked for after it.
  local periodic
  periodic=$(grep -F "$POLL" "$R/drive/log.txt" | awk -v t="$CONFIRMED" '$1 > t + 1000 && $1 < t + 4500' | wc -l)
  [ "$periodic" -ge 1 ] || fail "the kernel did not poll the drive again after the update: polling was not restored"
  [ "$(cat "$R/poll-default")" = 2000 ] || fail "the kernel's default poll is $(cat "$R/poll-default"), not 2000"
  [ "$(cat "$R/poll-after")" = "$(cat "$R/poll-before")" ] ||
    fail "events_poll_msecs was $(cat "$R/poll-before") and is $(cat "$R/poll-after")"
  printf '[kernel %s] %s kernel polls before the prepare, %s after the confirmation; the drive log:\n' \
    "$CASE" "$before" "$after"
  grep -vE 'cdb=3B0600' "$R/drive/log.txt" | grep -vE 'check 02/04/08' | head -n 80 || true
}

# The time (guest ms) of the first line of the program's stamped output holding TEXT.
line_ms() { { grep -F -- "$1" "$R/update.lines" || true; } | head -n1 | cut -d' ' -f1; }

check_stalled_write() {
  local device failed noticed given ended
  device=/dev/$(cat "$R/device")
  printf '[kernel %s] what the program wrote, each line with the guest time (ms) it came:\n' "$CASE"
  cat "$R/update.lines"
  expect_has update.lines "kr52t7q-fw: $device: cannot send the command to the drive: Connection timed out (ETIMEDOUT)"
  expect_has update.lines "Error: $(msg kMessageFailureChunk)"
  expect_has update.lines "The drive did not answer WRITE BUFFER (firmware chunk): Connection timed out (ETIMEDOUT). It may have received the command."
  expect_has update.lines "exit 14"
  # The log's words are true: the command may have reached the drive (it did).
  expect_has update.log "command 3B06000FC000004000000000: no answer: Connection timed out (ETIMEDOUT); the drive may have received it"
  expect_lacks update.log "not delivered" "the log says the timed-out command was not delivered"
  grep -qF 'target stalled cdb=3B06000FC000004000000000' "$R/drive/log.txt" ||
    fail "the drive did not receive the 64th chunk"
  # Never silent while the kernel holds the drive: the wait is told at once, and its
  # end, and the program ends right after it.
  failed=$(line_ms "Error: $(msg kMessageFailureChunk)")
  noticed=$(line_ms "Waiting for the system to finish with the drive before the program ends")
  given=$(line_ms "The system has finished with the drive after ")
  ended=$(line_ms "exit 14")
  if [ -z "$noticed" ] || [ $((noticed - failed)) -gt 5000 ]; then
    fail "the wait for the kernel was not told when the failure was"
  fi
  if [ -z "$given" ] || [ $((ended - given)) -gt 5000 ]; then
    fail "the end of the wait was not told"
  fi
  printf '[kernel %s] the failure came %s ms after the stalled chunk was sent; the program then waited %s ms for the kernel\n' \
    "$CASE" "$((failed - $(line_ms 'Sending the firmware: 52/128')))" "$((ended - failed))"
  # The wait is bounded by the kernel's own time-outs: closing the drive, it checks for
  # media events (GET EVENT STATUS NOTIFICATION, then TEST UNIT READY: 30 s each) and
  # unlocks the door (10 s), resetting the drive after each command that times out.
  [ $((ended - failed)) -le 120000 ] || fail "the program waited $((ended - failed)) ms for the kernel, over 120 s"
  # And told meanwhile, at least every 15 s, that it still waits.
  awk -v from="$noticed" -v to="$given" '$1 >= from && $1 <= to { if (last && $1 - last > 20000) bad = 1; last = $1 }
    END { exit bad }' "$R/update.lines" || fail "the program was silent for more than 20 s while it waited"
  # Nothing more of the program's reached the drive after the stalled chunk: only
  # the kernel's own commands (6-byte TEST UNIT READY and REQUEST SENSE, its media
  # polls, the door unlock on close).
  awk '/target stalled cdb=3B06000FC000/ { after = 1; next } after && $2 == "target" && $3 ~ /^cdb=/ { print }' \
    "$R/drive/log.txt" | grep -E 'cdb=(3B|1B|3C|12|000000000000000000000000 )' &&
    fail "the program sent more commands after the one that got no answer"
  grep -qx 'kr52t7q-fw.pid' "$R/run-after.txt" && fail "the program's marker was left in /run"
  [ "$(cat "$R/poll-after")" = "$(cat "$R/poll-before")" ] ||
    fail "events_poll_msecs was $(cat "$R/poll-before") and is $(cat "$R/poll-after")"
  true
}

check_reset_rebind() {
  local device back
  device=/dev/$(cat "$R/device")
  back=/dev/$(cat "$R/device-after")
  printf '[kernel %s] what the program wrote, each line with the guest time (ms) it came:\n' "$CASE"
  cat "$R/update.lines"
  grep -qF 'rebind: off the bus' "$R/drive/log.txt" || fail "the drive did not leave the bus"
  # The drive took the image and left the bus as it reset: never a success without the
  # confirmation, but the failure that tells the user to leave the computer on and
  # look again (the drive came back on the new firmware), not the one that has them
  # flash again.
  expect_lacks update.lines "$(msg kMessageUpdated)" "a success without a confirmation"
  expect_has update.lines "Error: $(msg kMessageFailureFollow)"
  expect_has update.lines "exit 16"
  cmp "$FLASH_IMAGE" "$R/drive/image.bin" || fail "the drive received another image than the embedded one"
  [ "$back" != /dev/none ] || fail "the drive did not come back"
  expect_rc check 0
  expect_has check.out "Checking $back (VORN KR-52T7Q-X E202)"
  expect_has check.out "$(msg kMessageUpToDate)"
  # The update run again finds it current and sends it nothing that changes it.
  expect_rc again 0
  expect_has again.out "$(msg kMessageUpToDate)"
  awk '/rebind: on the bus again/ { back = 1; next } back' "$R/drive/log.txt" | grep -E 'cdb=(3B|1B)' &&
    fail "the drive that came back on the new firmware was sent a command that changes it"
  true
}

check_mounted_disc() {
  [ "$(cat "$R/mount.rc")" = 0 ] || fail "the disc did not mount: $(cat "$R/mount.err")"
  expect_has readme.txt "a disc in the drive"
  expect_rc update 75
  local device
  device=/dev/$(cat "$R/device")
  expect_has update.err "kr52t7q-fw: $device: cannot open: Device or resource busy (EBUSY): the drive is mounted or used by another program"
  expect_has update.err "Error: $device could not be opened for the update. Nothing was sent to the drive."
  expect_lacks drive/log.txt 'cdb=(3B|1B)' "a command that changes the drive was sent"
  # Named by its sg node, the drive is refused the same way: the update claims its
  # sr block device too, which the mount holds.
  expect_rc update-sg 75
  expect_has update-sg.err "kr52t7q-fw: /dev/$(cat "$R/sg"): cannot open: Device or resource busy (EBUSY)"
  expect_lacks drive/log.txt 'cdb=(3B|1B)' "a command that changes the drive was sent through the sg node"
}

check_sg_node() {
  local sg
  sg=/dev/$(cat "$R/sg")
  expect_rc update 0
  expect_has update.out "$sg: firmware D110 → E202"
  cmp "$FLASH_IMAGE" "$R/drive/image.bin" || fail "the drive received another image than the embedded one"
  expect_lacks update.log "media event polling" "the kernel's polling was not switched through the sg node"
  expect_no_poll_during_update
  [ "$(cat "$R/poll-after")" = "$(cat "$R/poll-before")" ] ||
    fail "events_poll_msecs was $(cat "$R/poll-before") and is $(cat "$R/poll-after")"
}

check_link_moved() {
  [ "$(cat "$R/decoy")" != none ] || fail "no other drive to move the link to"
  [ -f "$R/moved" ] || fail "the link was not moved"
  expect_rc update 0
  # The link was moved after the drive was opened for the update (the reading's READ
  # BUFFER before it) and before the polling was switched (the update's own READ
  # BUFFER, then the tray, after it).
  local moved_at order
  order=$(grep -E 'cdb=3C06|link moved|cdb=1B00000002' "$R/drive/log.txt" | sed -E 's/.*(3C06|link moved|1B00000002).*/\1/' | tr '\n' ' ')
  [ "$order" = "3C06 link moved 3C06 1B00000002 " ] || fail "the link was not moved while the update read the drive: $order"
  expect_no_poll_during_update
  [ "$(cat "$R/decoy-poll-during")" = "$(cat "$R/decoy-poll-before")" ] ||
    fail "the other drive's polling was switched while the target was flashed: $(cat "$R/decoy-poll-before") → $(cat "$R/decoy-poll-during")"
  [ "$(cat "$R/decoy-poll-after")" = "$(cat "$R/decoy-poll-before")" ] ||
    fail "the other drive's polling was left at $(cat "$R/decoy-poll-after")"
  moved_at=$(cat "$R/moved")
  printf '[kernel %s] the link moved at %s ms guest time\n' "$CASE" "$moved_at"
}

check_not_root() {
  expect_has id.out "uid=1000(user)"
  expect_has id.out "24(cdrom)"
  # The program refuses before anything that changes the drive, on either node.
  expect_rc update 77
  expect_has update.err "Error: Firmware commands need root (CAP_SYS_RAWIO): run it with sudo."
  expect_rc update-sg 77
  expect_has update-sg.err "Error: Firmware commands need root (CAP_SYS_RAWIO): run it with sudo."
  expect_lacks drive-after-update.txt 'cdb=(3B|1B)' "a command that changes the drive was sent"
  # The kernel agrees on the CD-ROM driver's node: its filter refuses WRITE BUFFER to
  # a user without CAP_SYS_RAWIO, and nothing reaches the drive.
  [ "$(cat "$R/probe-sr.out")" = "errno EPERM" ] ||
    fail "the kernel answered the user's WRITE BUFFER on the sr node with: $(cat "$R/probe-sr.out" "$R/probe-sr.err")"
  expect_lacks drive-after-probe-sr.txt 'cdb=3B' "the user's WRITE BUFFER reached the drive through the sr node"
  # The generic node applies no filter to a read-write opener: there the program's
  # own refusal is all that stands (a desktop's udev rules give the cdrom group the
  # drive's sg node too).
  expect_has probe-sg.out "status 00 host 00 driver 00"
  grep -qF "$PREPARE" "$R/drive/log.txt" || fail "the user's WRITE BUFFER on the sg node did not reach the drive"
  printf '[kernel %s] the kernel: EPERM for the user on /dev/%s; /dev/%s passes WRITE BUFFER to the drive\n' \
    "$CASE" "$(cat "$R/device")" "$(cat "$R/sg")"
  expect_has probe-inquiry.out "status 00 host 00 driver 00"
}

"check_$(tr - _ <<<"$CASE")"
pass
