#!/usr/bin/env bash
# The kernel lane's initramfs: busybox, the modules of the paths under test with
# what they need, the programs under test with their C library, and the guest's own
# scripts and programs.
#
#   make_initramfs.sh KERNEL_ROOT OUT.cpio FILE=GUEST_PATH...
#
# KERNEL_ROOT is Debian's kernel package unpacked (boot/, lib/modules/VERSION/, with
# modules.dep made by depmod); each FILE is copied to GUEST_PATH, with the shared
# libraries a dynamically linked program asks for.
set -euo pipefail
KROOT=${1:?usage: make_initramfs.sh KERNEL_ROOT OUT.cpio FILE=GUEST_PATH...}
OUT=${2:?}
shift 2
KVER=$(basename "$(find "$KROOT/lib/modules" -mindepth 1 -maxdepth 1 -type d | sort -V | tail -n1)")
MODS=$KROOT/lib/modules/$KVER

# The modules the guest loads (guest/init loads them in this order): the SCSI CD-ROM
# and generic drivers, libata's AHCI, virtio-scsi, the USB host (xHCI) and mass
# storage, the software USB controller pair and FunctionFS, ISO 9660, and 9p over
# virtio for the folder the results go to.
WANTED=(scsi_mod sr_mod sg ahci virtio_pci virtio_scsi xhci_pci usb_storage
  dummy_hcd libcomposite usb_f_fs isofs 9pnet_virtio 9p)

STAGE=$(mktemp -d)
chmod 755 "$STAGE"
trap 'rm -rf "$STAGE"' EXIT
mkdir -p "$STAGE"/{bin,sbin,dev,proc,sys,tmp,run,etc,mnt,out,opt,home/user,lib/modules/"$KVER"}
cp /bin/busybox "$STAGE/bin/busybox"
# Every applet but init: a guest whose /init cannot run stops at once (the kernel
# finds no init and panics) instead of waiting at busybox's console.
for applet in $(/bin/busybox --list); do
  [ "$applet" = init ] || [ "$applet" = linuxrc ] || [ -e "$STAGE/bin/$applet" ] ||
    ln -s busybox "$STAGE/bin/$applet"
done

# Each wanted module and the modules it needs, as modules.dep lists them.
declare -A copied=()
copy_module() {
  local name=${1//_/[-_]} line file dep
  line=$(grep -E "(^|/)${name}\.ko(\.[a-z]+)?:" "$MODS/modules.dep" | head -n1) ||
    { echo "make_initramfs: no module $1 in $MODS" >&2; return 1; }
  file=${line%%:*}
  for dep in $file ${line#*:}; do
    [ -n "${copied[$dep]:-}" ] && continue
    copied[$dep]=1
    mkdir -p "$STAGE/lib/modules/$KVER/$(dirname "$dep")"
    cp "$MODS/$dep" "$STAGE/lib/modules/$KVER/$dep"
  done
}
for module in "${WANTED[@]}"; do copy_module "$module"; done
cp "$MODS"/modules.{dep,alias,order,builtin} "$STAGE/lib/modules/$KVER/" 2>/dev/null || true
printf '%s\n' "${WANTED[@]}" >"$STAGE/etc/modules"

# The files given, and for a dynamically linked program the libraries it asks for
# (ldd: the host's, which is the system the program is built on).
for spec in "$@"; do
  src=${spec%%=*} dest=$STAGE/${spec#*=}
  mkdir -p "$(dirname "$dest")"
  cp -L "$src" "$dest"
  [ "${spec#*=}" != init ] || chmod 755 "$dest"
  if [ -x "$src" ] && libs=$(ldd "$src" 2>/dev/null); then
    grep -oE '/[^ ]+' <<<"$libs" | while read -r lib; do
      mkdir -p "$STAGE$(dirname "$lib")"
      cp -L "$lib" "$STAGE$lib"
    done
  fi
done
printf 'root:x:0:0:root:/root:/bin/sh\nuser:x:1000:1000:user:/home/user:/bin/sh\n' >"$STAGE/etc/passwd"
printf 'root:x:0:\ncdrom:x:24:user\nuser:x:1000:\n' >"$STAGE/etc/group"
chown 1000:1000 "$STAGE/home/user"

(cd "$STAGE" && find . | LC_ALL=C sort | cpio --quiet -o -H newc) >"$OUT.tmp"
mv "$OUT.tmp" "$OUT"
