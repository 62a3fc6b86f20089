# shellcheck shell=sh
# The kernel lane's cases, run in the guest by init, one after another in one boot.
# Each case writes what it saw to /out/CASE/ (the programs' streams and exit codes,
# the drive's log, sysfs values read here) and ends with /out/CASE/done; the host
# judges it (check_case.sh). Nothing here decides PASS or FAIL: the guest only
# records, so a case can be judged again without a boot.
#
# The drives: QEMU's (virtio-scsi answering as VORN KR-52T7Q-X at D110 and E201, an
# AHCI SATA DVD drive, a USB CD drive on xHCI) and the stand-in drive as a USB
# device on dummy_hcd (usbdrive, FunctionFS): gadget "kr" on dummy_udc.0, gadget
# "disc" (a disc in it) on dummy_udc.1.

PROGRAM=/lane/kr52t7q-fw
FLASHER=/lane/kr52t7q-fw-e2e
CASE_DIR=

# Guest time in milliseconds (10 ms steps).
now_ms() {
  read -r up _ </proc/uptime
  echo $((${up%.*} * 1000 + 1${up#*.} * 10 - 1000))
}

note() { echo "kernel lane: $CASE_NAME: $*"; }

begin_case() {
  CASE_NAME=$1
  CASE_DIR=/out/$1
  rm -rf "$CASE_DIR"
  mkdir -p "$CASE_DIR"
  note "begins at $(now_ms) ms"
}

end_case() {
  dmesg >"$CASE_DIR/dmesg.txt"
  now_ms >"$CASE_DIR/done"
  note "ends at $(cat "$CASE_DIR/done") ms"
}

# run NAME PROGRAM ARGS...: standard output to NAME.out, standard error to NAME.err,
# the exit code to NAME.rc; standard input empty (no terminal).
run() {
  name=$1
  shift
  "$@" </dev/null >"$CASE_DIR/$name.out" 2>"$CASE_DIR/$name.err"
  echo $? >"$CASE_DIR/$name.rc"
}

# run_stamped NAME PROGRAM ARGS...: both streams to NAME.lines, each line with the
# guest time it was read at, then "exit N" stamped when the program ended.
run_stamped() {
  name=$1
  shift
  { "$@" </dev/null 2>&1; echo "exit $?"; } | while IFS= read -r line; do
    echo "$(now_ms) $line"
  done >"$CASE_DIR/$name.lines"
}

# The sr device whose sysfs path passes through PATTERN, waited for up to 30 s.
sr_through() {
  tries=0
  while [ $tries -lt 300 ]; do
    for block in /sys/block/sr*; do
      [ -e "$block" ] || continue
      case $(readlink -f "$block/device") in
        *"$1"*) echo "${block##*/}"; return 0 ;;
      esac
    done
    sleep 0.1
    tries=$((tries + 1))
  done
  return 1
}

# The gadget NAME with one FunctionFS function, made once.
GADGETS=/sys/kernel/config/usb_gadget
gadget_make() {
  g=$GADGETS/$1
  [ -d "$g" ] && return 0
  mkdir "$g"
  echo 0x1d6b >"$g/idVendor"
  echo 0x0104 >"$g/idProduct"
  mkdir "$g/strings/0x409"
  echo VORN >"$g/strings/0x409/manufacturer"
  echo "KR-52T7Q-X USB" >"$g/strings/0x409/product"
  echo "$1" >"$g/strings/0x409/serialnumber"
  mkdir "$g/configs/c.1"
  mkdir "$g/functions/ffs.$1"
  ln -s "$g/functions/ffs.$1" "$g/configs/c.1/"
  mkdir -p "/dev/ffs-$1"
  mount -t functionfs "$1" "/dev/ffs-$1"
}

# usb_up NAME UDC OUT [VAR=VALUE...]: the stand-in drive as the USB device NAME on
# the software controller UDC (dummy_udc.N), its log and received image in OUT, the
# settings given; USB_DEV is its sr device once the kernel has attached it.
usb_up() {
  name=$1 udc=$2 out=$3
  shift 3
  gadget_make "$name"
  mkdir -p "$out"
  rm -f "$out/ready"
  env SGDRIVE_OUT="$out" SGDRIVE_WRITE_MS=3000 "$@" /lane/usbdrive "/dev/ffs-$name" \
    >"$out/usbdrive.txt" 2>&1 &
  echo $! >"/tmp/usbdrive-$name.pid"
  tries=0
  while [ ! -e "$out/ready" ] && [ $tries -lt 100 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  echo "$udc" >"$GADGETS/$name/UDC"
  hcd=dummy_hcd.${udc#dummy_udc.}
  USB_DEV=$(sr_through "/$hcd/") || { note "no sr device on $hcd"; USB_DEV=none; }
  note "usb drive $name on $udc is $USB_DEV"
}

# usb_down NAME: the device leaves the bus and its program ends.
usb_down() {
  echo "" >"$GADGETS/$1/UDC" 2>/dev/null
  if [ -e "/tmp/usbdrive-$1.pid" ]; then
    pid=$(cat "/tmp/usbdrive-$1.pid")
    kill "$pid" 2>/dev/null
    tries=0
    while kill -0 "$pid" 2>/dev/null && [ $tries -lt 50 ]; do
      sleep 0.1
      tries=$((tries + 1))
    done
    rm -f "/tmp/usbdrive-$1.pid"
  fi
}

# sysfs facts of every sr device: DEVICE|VENDOR|MODEL|REV|SYSFS PATH|SG NODE
sysfs_drives() {
  for block in /sys/block/sr*; do
    [ -e "$block" ] || continue
    sg=$(ls "$block/device/scsi_generic" 2>/dev/null)
    printf '/dev/%s|%s|%s|%s|%s|/dev/%s\n' "${block##*/}" "$(cat "$block/device/vendor")" \
      "$(cat "$block/device/model")" "$(cat "$block/device/rev")" \
      "$(readlink -f "$block/device")" "$sg"
  done
}

# list, list --json and check on every drive: QEMU's four and the USB function.
case_transports() {
  usb_up kr dummy_udc.0 "$CASE_DIR/drive"
  sysfs_drives >"$CASE_DIR/sysfs.txt"
  run list "$PROGRAM" list
  run list-json "$PROGRAM" list --json
  for block in /sys/block/sr*; do
    run "check-${block##*/}" "$PROGRAM" check "/dev/${block##*/}"
  done
  usb_down kr
}

# A whole update over USB with the kernel polling the drive every 2 s.
case_usb_update() {
  usb_up kr dummy_udc.0 "$CASE_DIR/drive"
  echo "$USB_DEV" >"$CASE_DIR/device"
  cat /sys/module/block/parameters/events_dfl_poll_msecs >"$CASE_DIR/poll-default"
  cat "/sys/block/$USB_DEV/events_poll_msecs" >"$CASE_DIR/poll-before"
  sleep 5
  now_ms >"$CASE_DIR/started"
  run update "$FLASHER" update --yes "/dev/$USB_DEV" --log "$CASE_DIR/update.log"
  now_ms >"$CASE_DIR/ended"
  cat "/sys/block/$USB_DEV/events_poll_msecs" >"$CASE_DIR/poll-after"
  sleep 5
  run check "$PROGRAM" check "/dev/$USB_DEV"
  usb_down kr
}

# The drive stops completing a WRITE BUFFER in the middle of the download.
case_stalled_write() {
  usb_up kr dummy_udc.0 "$CASE_DIR/drive" SGDRIVE_FAULT=chunk=64:stall SGDRIVE_STALL_FOREVER=1
  echo "$USB_DEV" >"$CASE_DIR/device"
  cat "/sys/block/$USB_DEV/events_poll_msecs" >"$CASE_DIR/poll-before"
  now_ms >"$CASE_DIR/started"
  run_stamped update "$FLASHER" update --yes "/dev/$USB_DEV" --log "$CASE_DIR/update.log"
  cat "/sys/block/$USB_DEV/events_poll_msecs" >"$CASE_DIR/poll-after" 2>/dev/null
  ls /run >"$CASE_DIR/run-after.txt"
  usb_down kr
}

# The drive leaves the bus while it resets into the new firmware, and comes back.
case_reset_rebind() {
  usb_up kr dummy_udc.0 "$CASE_DIR/drive" "USBDRIVE_REBIND=$GADGETS/kr/UDC:dummy_udc.0"
  echo "$USB_DEV" >"$CASE_DIR/device"
  run_stamped update "$FLASHER" update --yes "/dev/$USB_DEV" --log "$CASE_DIR/update.log"
  # Back on the bus, under whatever name the kernel gives it now.
  sleep 3
  back=$(sr_through /dummy_hcd.0/) || back=none
  echo "$back" >"$CASE_DIR/device-after"
  run check "$PROGRAM" check "/dev/$back"
  # A user who runs the update again, as the failure's advice allows: nothing is sent.
  run again "$FLASHER" update --yes "/dev/$back"
  usb_down kr
}

# A disc mounted from the drive: the update needs the drive for itself alone.
case_mounted_disc() {
  usb_up disc dummy_udc.1 "$CASE_DIR/drive" SGDRIVE_MEDIUM=/lane/disc.iso
  echo "$USB_DEV" >"$CASE_DIR/device"
  mkdir -p /mnt/disc
  mount -t iso9660 -o ro "/dev/$USB_DEV" /mnt/disc 2>"$CASE_DIR/mount.err"
  echo $? >"$CASE_DIR/mount.rc"
  cat /mnt/disc/readme.txt >"$CASE_DIR/readme.txt" 2>/dev/null
  grep " /mnt/disc " /proc/mounts >"$CASE_DIR/mounts.txt"
  : >"$CASE_DIR/drive/log.txt"
  run update "$FLASHER" update --yes "/dev/$USB_DEV"
  # The same drive named by its SCSI generic node.
  sg=$(ls "/sys/block/$USB_DEV/device/scsi_generic")
  echo "$sg" >"$CASE_DIR/sg"
  run update-sg "$FLASHER" update --yes "/dev/$sg"
  umount /mnt/disc
  usb_down disc
}

# The update of a drive named by its SCSI generic node: its sr block device claimed
# and its polling switched off as for /dev/srN.
case_sg_node() {
  usb_up kr dummy_udc.0 "$CASE_DIR/drive"
  sg=$(ls "/sys/block/$USB_DEV/device/scsi_generic")
  echo "$USB_DEV" >"$CASE_DIR/device"
  echo "$sg" >"$CASE_DIR/sg"
  cat "/sys/block/$USB_DEV/events_poll_msecs" >"$CASE_DIR/poll-before"
  sleep 3
  run update "$FLASHER" update --yes "/dev/$sg" --log "$CASE_DIR/update.log"
  cat "/sys/block/$USB_DEV/events_poll_msecs" >"$CASE_DIR/poll-after"
  sleep 3
  usb_down kr
}

# A link to the drive moved to another drive while the update qualifies the drive:
# the polling switch lands on the drive opened and checked, not on the link's new one.
case_link_moved() {
  usb_up kr dummy_udc.0 "$CASE_DIR/drive" SGDRIVE_QUALIFY_MS=3000
  echo "$USB_DEV" >"$CASE_DIR/device"
  decoy=$(sr_through /virtio) || decoy=none
  echo "$decoy" >"$CASE_DIR/decoy"
  cat "/sys/block/$decoy/events_poll_msecs" >"$CASE_DIR/decoy-poll-before"
  ln -s "/dev/$USB_DEV" /dev/kr-drive
  "$FLASHER" update --yes /dev/kr-drive --log "$CASE_DIR/update.log" </dev/null \
    >"$CASE_DIR/update.out" 2>"$CASE_DIR/update.err" &
  pid=$!
  # The reading's READ BUFFER answered, the drive is opened for the update and read
  # once more (3 s): the link now names the other drive.
  tries=0
  while ! grep -q 'cdb=3C06' "$CASE_DIR/drive/log.txt" 2>/dev/null && [ $tries -lt 200 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  sleep 1.5
  ln -sfn "/dev/$decoy" /dev/kr-drive
  now_ms >"$CASE_DIR/moved"
  # In the drive's log too (it appends a line at a time), to show when it came.
  echo "- link moved" >>"$CASE_DIR/drive/log.txt"
  # While the drive writes, the other drive's polling as the kernel has it.
  tries=0
  while ! grep -q "cdb=3B07" "$CASE_DIR/drive/log.txt" 2>/dev/null && [ $tries -lt 300 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  cat "/sys/block/$decoy/events_poll_msecs" >"$CASE_DIR/decoy-poll-during"
  wait $pid
  echo $? >"$CASE_DIR/update.rc"
  cat "/sys/block/$decoy/events_poll_msecs" >"$CASE_DIR/decoy-poll-after"
  rm -f /dev/kr-drive
  usb_down kr
}

# A user who may read and write the drive's device files (the cdrom group), not root.
case_not_root() {
  usb_up kr dummy_udc.0 "$CASE_DIR/drive"
  echo "$USB_DEV" >"$CASE_DIR/device"
  sg=$(ls "/sys/block/$USB_DEV/device/scsi_generic")
  chgrp cdrom "/dev/$USB_DEV" "/dev/$sg"
  chmod 660 "/dev/$USB_DEV" "/dev/$sg"
  ls -l "/dev/$USB_DEV" "/dev/$sg" >"$CASE_DIR/modes.txt"
  echo "$sg" >"$CASE_DIR/sg"
  run id su -s /bin/sh -c id user
  : >"$CASE_DIR/drive/log.txt"
  run update su -s /bin/sh -c "$FLASHER update --yes /dev/$USB_DEV" user
  run update-sg su -s /bin/sh -c "$FLASHER update --yes /dev/$sg" user
  cp "$CASE_DIR/drive/log.txt" "$CASE_DIR/drive-after-update.txt"
  # The kernel's own answer to that user's WRITE BUFFER (prepare): on the CD-ROM
  # driver's node, then on the generic node.
  run probe-sr su -s /bin/sh -c "/lane/sgprobe /dev/$USB_DEV 3B0100000000000000A50000 none 60000" user
  cp "$CASE_DIR/drive/log.txt" "$CASE_DIR/drive-after-probe-sr.txt"
  run probe-sg su -s /bin/sh -c "/lane/sgprobe /dev/$sg 3B0100000000000000A50000 none 60000" user
  # And a command the kernel lets any opener send: the probe itself reaches the drive.
  run probe-inquiry su -s /bin/sh -c "/lane/sgprobe /dev/$USB_DEV 120000006000000000000000 in:96 5000" user
  usb_down kr
}

lane_main() {
  # The list on its own descriptor: nothing a case starts reads it.
  while read -r name <&3; do
    begin_case "$name"
    "case_$(echo "$name" | tr - _)"
    end_case
  done 3</lane/cases
}
