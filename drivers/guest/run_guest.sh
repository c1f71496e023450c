#!/bin/sh
# run_guest.sh <module folder> <work folder>
# Boots the kernel image whose version kbuild.sh recorded in <module folder>
# under qemu with an initramfs of busybox, the three modules and the guest
# checks, and the firmware model of tyxofw.asl as an extra ACPI table. Passes
# when the guest reports every step and check as passed.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
kos=$(cd "$1" && pwd)
work=$(mkdir -p "$2" && cd "$2" && pwd)
kver=$(cat "$kos/kernel-version")
kernel=/boot/vmlinuz-$kver
timeout_s=${GUEST_TIMEOUT:-120}

root=$work/root
rm -rf "$root"
mkdir -p "$root/bin" "$root/proc" "$root/sys" "$root/dev"
cp /bin/busybox "$root/bin/busybox"
cp "$here/init" "$root/init"
cp "$kos/tyxoacpi.ko" "$kos/vahtyxo.ko" "$kos/vahbapi.ko" "$root/"
gcc -static -O2 -Wall -Wextra -Werror -I"$here/../vahtyxo" -I"$here/../vahbapi" \
	-o "$root/guesttest" "$here/guesttest.c"
as --64 -o "$work/tyxoentry.o" "$here/tyxoentry.S"
objcopy -O binary -j .text "$work/tyxoentry.o" "$root/tyxoentry.bin"
iasl -p "$work/tyxofw" "$here/tyxofw.asl" >"$work/iasl.log" 2>&1 || { cat "$work/iasl.log"; exit 1; }
(cd "$root" && find . | cpio -o -H newc --quiet) | gzip -1 >"$work/initramfs.gz"

log=$work/console.log
set +e
timeout -s KILL "$timeout_s" qemu-system-x86_64 -machine pc -m 256 -smp 2 \
	-nographic -no-reboot -monitor none -serial stdio \
	-kernel "$kernel" -initrd "$work/initramfs.gz" \
	-append "console=ttyS0 rdinit=/init panic=-1 quiet nokaslr" \
	-acpitable file="$work/tyxofw.aml" </dev/null >"$log" 2>&1
qrc=$?
set -e
tr -d '\r' <"$log" | grep -E "^(ok  |FAIL|GUEST-)" || true
if [ $qrc -eq 137 ]; then
	echo "run_guest.sh: the guest did not power off within ${timeout_s} s" >&2
	exit 1
fi
if ! grep -q "GUEST-DONE" "$log" || ! grep -q "GUEST-RESULT pass" "$log" || grep -q -E "^FAIL|GUEST-STEP .* FAIL" "$log"; then
	echo "run_guest.sh: guest checks failed; console in $log" >&2
	exit 1
fi
