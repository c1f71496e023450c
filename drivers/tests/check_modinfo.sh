#!/bin/sh
# check_modinfo.sh <module folder>: the module information of the three drivers.
set -u
dir=$1
fail=0
expect() {
	ko=$1 field=$2 value=$3
	got=$(modinfo -F "$field" "$dir/$ko.ko" 2>/dev/null)
	if [ "$got" != "$value" ]; then
		echo "$ko: $field is '$got', expected '$value'"
		fail=1
	fi
}
expect vahtyxo name vahtyxo
expect vahtyxo description "QLT TYXO interface"
expect vahtyxo version 2022.11.1
expect vahtyxo license GPL
expect vahtyxo parm ""
expect tyxoacpi name tyxoacpi
expect tyxoacpi description "QLT TYXO ACPI node driver"
expect tyxoacpi version 1.75
expect tyxoacpi license GPL
expect tyxoacpi alias "acpi*:QVL0420:*"
expect tyxoacpi supported external
expect vahbapi name vahbapi
expect vahbapi description "QBC Bios Api"
expect vahbapi license GPL
# The companion exports its two functions GPL-only: both symbols sit in
# the section __ksymtab_gpl.
gpl=$(readelf -S -W "$dir/tyxoacpi.ko" | sed -n 's/^ *\[ *\([0-9]*\)\] __ksymtab_gpl .*/\1/p')
for sym in qlttyxo_exists qlttyxo; do
	sec=$(readelf -s -W "$dir/tyxoacpi.ko" | awk -v s="__ksymtab_$sym" '$8 == s { print $7 }')
	if [ -z "$gpl" ] || [ "$sec" != "$gpl" ]; then
		echo "tyxoacpi: $sym is not a GPL-only export"
		fail=1
	fi
done
exit $fail
