#!/usr/bin/env bash
# Starts the aarch64 kr52t7q-fw under qemu-user for run_native.sh (its CLI_START):
#
#   start_qemu.sh PROGRAM ARGS...
#
# QEMU is qemu-aarch64, QEMU_ROOT the folder the program's loader and C library are
# looked up in (-L; cmake/aarch64-linux-gnu.cmake tells why /). The stand-ins are
# preloaded inside the emulated program: GUEST_LD_PRELOAD and GUEST_LD_LIBRARY_PATH
# become its LD_PRELOAD and LD_LIBRARY_PATH (qemu's -E), and are left out of its
# environment; the host's loader, which starts qemu itself, never sees them. Every
# other variable reaches the program as it is.
set -euo pipefail
: "${QEMU:?}" "${QEMU_ROOT:?}"
options=(-L "$QEMU_ROOT" -U GUEST_LD_PRELOAD -U GUEST_LD_LIBRARY_PATH)
if [ -n "${GUEST_LD_PRELOAD+set}" ]; then options+=(-E "LD_PRELOAD=$GUEST_LD_PRELOAD"); fi
if [ -n "${GUEST_LD_LIBRARY_PATH+set}" ]; then options+=(-E "LD_LIBRARY_PATH=$GUEST_LD_LIBRARY_PATH"); fi
exec "$QEMU" "${options[@]}" "$@"
