#!/bin/sh
# kbuild.sh <output folder>
# Builds vahtyxo.ko, tyxoacpi.ko and vahbapi.ko with kbuild (W=1, -Werror)
# against the headers of the newest kernel image in /boot that has them.
# The modules land in <output folder>/ and their kernel version in
# <output folder>/kernel-version.
set -eu
src=$(cd "$(dirname "$0")" && pwd)
out=$(mkdir -p "$1" && cd "$1" && pwd)

kver=
for img in $(ls /boot/vmlinuz-* 2>/dev/null | sort -V -r); do
	v=${img#/boot/vmlinuz-}
	if [ -f "/usr/src/linux-headers-$v/Makefile" ]; then
		kver=$v
		break
	fi
done
if [ -z "$kver" ]; then
	echo "kbuild.sh: no kernel image in /boot with matching headers in /usr/src" >&2
	exit 1
fi
kdir=/usr/src/linux-headers-$kver

stage=$out/stage
rm -rf "$stage"
mkdir -p "$stage"
cp -r "$src/common" "$src/vahtyxo" "$src/tyxoacpi" "$src/vahbapi" "$stage/"
for m in vahtyxo vahbapi; do
	cp "$src/common/drvkern.c" "$src/common/fwcall.S" "$stage/$m/"
done

log=$out/kbuild.log
: >"$log"
for m in tyxoacpi vahtyxo vahbapi; do
	make -s -C "$kdir" M="$stage/$m" W=1 \
		KCFLAGS="-I$stage/common -I$stage/tyxoacpi" modules >>"$log" 2>&1 || {
		cat "$log" >&2
		exit 1
	}
	cp "$stage/$m/$m.ko" "$out/"
done
# Anything kbuild printed is a warning: the build must be silent.
if grep -v "^Skipping BTF generation" "$log" | grep -q .; then
	cat "$log" >&2
	echo "kbuild.sh: the module build printed warnings" >&2
	exit 1
fi
echo "$kver" >"$out/kernel-version"
