#!/usr/bin/env bash
# What the Linux kr52t7q-fw asks of the system it runs on, checked on the built file
# (release_build.sh on each release program, e2e.cli.program-deps on each build):
#
#   check_linux_program.sh PROGRAM MACHINE     (MACHINE: x86_64 or aarch64)
#
# An ELF program for MACHINE that needs the C library alone (libstdc++, libgcc and
# libcrypto are inside): libc.so.6, and on aarch64 also the C library's own dynamic
# loader, ld-linux-aarch64.so.1, the program's interpreter in any case, which holds
# the stack protector's canary (__stack_chk_guard) there. It asks for no C library symbol version above
# GLIBC_2.34 (glibc 2.34 and later: Debian 12, Ubuntu 22.04, RHEL 9), and carries
# the hardening of cmake/hardening.cmake: a position-independent executable, full
# RELRO with immediate binding, a stack that is not executable, the stack protector
# and the fortified C library calls.
set -euo pipefail
program=${1:?usage: check_linux_program.sh PROGRAM MACHINE}
machine=${2:?usage: check_linux_program.sh PROGRAM MACHINE}
failed=0
fail() {
  echo "check_linux_program: $program: $*" >&2
  failed=1
}

case $machine in
  x86_64) elf_machine='Advanced Micro Devices X86-64' libraries='libc.so.6 ' ;;
  aarch64) elf_machine='AArch64' libraries='libc.so.6 ld-linux-aarch64.so.1 ' ;;
  *)
    echo "check_linux_program: unknown machine $machine" >&2
    exit 2
    ;;
esac

header=$(readelf -h "$program")
grep -qE "^ +Class: +ELF64\$" <<<"$header" || fail "not a 64-bit ELF file"
grep -qE "^ +Machine: +$elf_machine\$" <<<"$header" || fail "not a program for $machine"
grep -qE '^ +Type: +DYN ' <<<"$header" || fail "not a position-independent executable"

dynamic=$(readelf -d "$program")
needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' <<<"$dynamic" | tr '\n' ' ')
[ "$needed" = "$libraries" ] || fail "needs ${needed:-nothing}; it may need ${libraries}alone"
grep -qE '\(FLAGS_1\).*\bPIE\b' <<<"$dynamic" || fail "not marked PIE"
grep -qE '\(FLAGS_1\).*\bNOW\b' <<<"$dynamic" || fail "no immediate binding (-z now)"

segments=$(readelf -lW "$program")
grep -q 'GNU_RELRO' <<<"$segments" || fail "no RELRO segment"
grep -qE 'GNU_STACK +(0x[0-9a-f]+ +){5}RW ' <<<"$segments" || fail "an executable stack"

symbols=$(readelf --dyn-syms -W "$program")
newest=$(grep -o 'GLIBC_2\.[0-9.]*' <<<"$symbols" | sort -Vu | tail -n1)
[ -n "$newest" ] || fail "no versioned C library symbols"
[ "$(printf '%s\n' "$newest" GLIBC_2.34 | sort -V | tail -n1)" = GLIBC_2.34 ] ||
  fail "needs $newest; it may need GLIBC_2.34 at most"
# x86_64 reads the canary through the thread pointer; aarch64 from __stack_chk_guard.
grep -qE ' __stack_chk_fail(@|$)' <<<"$symbols" || fail "no stack protector (__stack_chk_fail)"
if [ "$machine" = aarch64 ]; then
  grep -qE ' __stack_chk_guard(@|$)' <<<"$symbols" || fail "no stack protector's canary (__stack_chk_guard)"
fi
grep -E ' __[a-z0-9_]+_chk(@|$)' <<<"$symbols" | grep -qv '__stack_chk' ||
  fail "no fortified C library calls (__*_chk)"

if [ "$failed" = 0 ]; then
  echo "$program: $machine, needs $needed(symbols up to $newest), hardened"
fi
exit "$failed"
