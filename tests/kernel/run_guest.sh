#!/usr/bin/env bash
# The kernel lane's boot: Debian's own kernel under qemu-system-x86_64 (TCG, one
# processor), with QEMU's drives on virtio-scsi, AHCI SATA and USB (xHCI), the
# software USB controllers the stand-in drive attaches to as a USB device, and the
# results folder shared over 9p. The guest runs every case in this one boot
# (guest/cases.sh) and writes what it saw to $LANE_OUT/results/CASE; check_case.sh
# judges each case. A guest that hangs is stopped by the boot's time-out, and the
# cases it did not finish fail with the console's tail.
#
# Environment (set by CTest): KERNEL_DIR (where scripts/setup.sh unpacked the kernel
# package), CLI_EXE, CLI_FLASH_EXE, USBDRIVE, SGPROBE, LANE_OUT; KERNEL_CASES, the
# cases to run (all by default), KERNEL_LANE_TIMEOUT (seconds, 600).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
: "${KERNEL_DIR:?}" "${CLI_EXE:?}" "${CLI_FLASH_EXE:?}" "${USBDRIVE:?}" "${SGPROBE:?}" "${LANE_OUT:?}"
CASES=${KERNEL_CASES:-transports usb-update stalled-write reset-rebind mounted-disc not-root sg-node link-moved}
LIMIT=${KERNEL_LANE_TIMEOUT:-600}

say() { printf 'kernel lane: %s\n' "$*"; }

# The newest kernel package unpacked by setup.
KROOT=$(find "$KERNEL_DIR/" -mindepth 1 -maxdepth 1 -type d -name 'linux-image-*' 2>/dev/null | sort -V | tail -n1)
VMLINUZ=$(find "${KROOT:-/nonexistent}/boot" -name 'vmlinuz-*' 2>/dev/null | head -n1)
if [ -z "$VMLINUZ" ]; then
  say "no kernel under $KERNEL_DIR: run scripts/setup.sh, which unpacks Debian's" >&2
  exit 1
fi
for tool in qemu-system-x86_64 xorriso cpio busybox; do
  command -v "$tool" >/dev/null || { say "$tool is missing: run scripts/setup.sh" >&2; exit 1; }
done
say "kernel package $(basename "$KROOT"), $(basename "$VMLINUZ")"

rm -rf "$LANE_OUT"
mkdir -p "$LANE_OUT/results" "$LANE_OUT/disc"
# A disc for the mounted-drive case: ISO 9660 with one file.
echo "a disc in the drive" >"$LANE_OUT/disc/readme.txt"
xorriso -as mkisofs -quiet -V LANE_DISC -o "$LANE_OUT/disc.iso" "$LANE_OUT/disc"
tr -s ' ' '\n' <<<"$CASES" >"$LANE_OUT/cases"

bash "$HERE/make_initramfs.sh" "$KROOT" "$LANE_OUT/initramfs.cpio" \
  "$HERE/guest/init=init" "$HERE/guest/cases.sh=lane/cases.sh" "$LANE_OUT/cases=lane/cases" \
  "$CLI_EXE=lane/kr52t7q-fw" "$CLI_FLASH_EXE=lane/kr52t7q-fw-e2e" \
  "$USBDRIVE=lane/usbdrive" "$SGPROBE=lane/sgprobe" "$LANE_OUT/disc.iso=lane/disc.iso"

# The drives QEMU emulates. virtio-scsi: two answering as the target at D110 and at
# E201 (SCSI ids 2 and 3, so that the trace tells them apart); AHCI: a SATA DVD
# drive (ATAPI through libata); xHCI: a USB CD drive (Bulk-Only). None has a disc.
# shellcheck disable=SC2054 # QEMU's options are comma lists
DRIVES=(
  -device virtio-scsi-pci,id=vs
  -drive if=none,id=vorn-d110,media=cdrom
  -device scsi-cd,bus=vs.0,scsi-id=2,drive=vorn-d110,vendor=VORN,product=KR-52T7Q-X,ver=D110
  -drive if=none,id=vorn-e201,media=cdrom
  -device scsi-cd,bus=vs.0,scsi-id=3,drive=vorn-e201,vendor=VORN,product=KR-52T7Q-X,ver=E201
  -device ahci,id=ahci
  -drive if=none,id=sata,media=cdrom
  -device ide-cd,bus=ahci.0,drive=sata
  -device qemu-xhci,id=xhci
  -drive if=none,id=usbcd,media=cdrom
  -device usb-bot,bus=xhci.0,id=usbcd
  -device scsi-cd,bus=usbcd.0,drive=usbcd
)
started=$(date +%s)
set +e
# block.events_dfl_poll_msecs=2000: the kernel polls removable drives for media
# events every 2 s, as udev's rules set it on desktops.
timeout "$LIMIT" qemu-system-x86_64 -accel tcg -smp 1 -m 768 -nodefaults -no-user-config \
  -display none -no-reboot \
  -kernel "$VMLINUZ" -initrd "$LANE_OUT/initramfs.cpio" \
  -append "console=ttyS0 panic=-1 quiet loglevel=4 block.events_dfl_poll_msecs=2000" \
  -serial "file:$LANE_OUT/console.log" \
  -virtfs "local,path=$LANE_OUT/results,mount_tag=out,security_model=none,id=out" \
  -trace scsi_req_parsed -D "$LANE_OUT/qemu-scsi.log" \
  "${DRIVES[@]}"
rc=$?
set -e
say "the guest ran for $(($(date +%s) - started)) s of wall time"
grep -a 'kernel lane: booted' "$LANE_OUT/console.log" || say "the guest did not boot"
if [ "$rc" = 124 ]; then
  say "the guest was stopped after $LIMIT s; the cases it did not finish fail"
elif [ "$rc" != 0 ]; then
  say "qemu-system-x86_64 ended with $rc"
  tail -n 40 "$LANE_OUT/console.log" >&2 || true
  exit 1
fi
