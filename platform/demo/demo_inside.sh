#!/usr/bin/env bash
# Runs inside zqsandbox --esp (see run_demo.sh): the simulated firmware, a
# runtime update, a capsule-on-POST update, a package of another board refused,
# a capsule-on-disk update, a configuration backup and its restore, a runtime
# flash that the firmware fails halfway and its repetition, the restarts, the
# action status, and what the user gets to see. The traces and
# event logs are kept in the sandbox's output folder.
set -uo pipefail
build=$1
demo="$build/platform/demo/zqdemo"
sock=/tmp/fw/fw.sock

mkdir -p /tmp/fw
"$build/platform/firmware_sim/zqfwsim" --state /tmp/fw/state --socket "$sock" > /tmp/fw/zqfwsim.out 2>&1 &
simulator=$!
keep() {
  mkdir -p "$ZQSANDBOX_OUT/logs"
  cp /tmp/*.trc /tmp/fw/zqfwsim.out "$ZQSANDBOX_OUT/logs/" 2>/dev/null
  for d in /tmp/upd1 /tmp/upd2 /tmp/upd3 /tmp/upd4 /tmp/upd5 /tmp/cfg; do
    [[ -f $d/zq.log ]] && cp "$d/zq.log" "$ZQSANDBOX_OUT/logs/$(basename "$d").zq.log"
  done
}
trap 'kill $simulator 2>/dev/null; keep' EXIT
for _ in $(seq 1 100); do [[ -S $sock ]] && break; sleep 0.05; done
export ZQ_FWSIM_SOCKET=$sock
export LD_PRELOAD="$build/platform/device_shim/libzqdevshim.so"
fw() { LD_PRELOAD= "$demo" fw "$sock" "$@"; }

# "01020304050607" -> "V1.2.3.4 R5.6.7"
bios_text() {
  local h=$1 v=()
  for i in 0 2 4 6 8 10 12; do v+=($((16#${h:$i:2}))); done
  echo "V${v[0]}.${v[1]}.${v[2]}.${v[3]} R${v[4]}.${v[5]}.${v[6]}"
}
running_bios() { bios_text "$(fw get flashinfo.3)"; }
le32() { printf '%02x%02x%02x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }

# A package folder with one .bup: the fixture maker's image with the BIOS id
# given, of board D3A1 or the board given.
package() {
  local dir=$1 id=$2 board=${3:-D3A1}
  mkdir -p "$dir/.pkg"
  read -r offset size creator < <(LD_PRELOAD= "$demo" package "$dir/.pkg" "$id" "$board-A" "$board")
  (cd "$dir/.pkg" && LD_PRELOAD= zip -q -X "$dir/${board}_$(bios_text "$id" | tr ' .' '__').bup" BupInfo2.xml "$board-A.ROM")
  rm -rf "$dir/.pkg"
}

# One job: the server, the front end, the messages as the user sees them.
job() {
  local line=$1
  echo "== Front end: zqclient -- \"$line\""
  "$build/zqkrnl2/zqkrnl2" > /tmp/zqkrnl2.out 2>&1 &
  local server=$! rc=0
  for _ in $(seq 1 100); do
    "$build/platform/frontend/zqclient" -- "$line" > /tmp/zqclient.out 2>&1
    rc=$?
    [[ $rc -ne 2 && $rc -ne 4 ]] && break
    sleep 0.1
  done
  # "frame N TYPE eName 'text'" becomes "eName  text"; progress is shown every 20 %;
  # a package assessment is shown by its name, BIOS version and verdict.
  awk '
  function byte(i) { return index("0123456789abcdef", substr(hex, 2 * i + 1, 1)) * 16 - 17 + \
                            index("0123456789abcdef", substr(hex, 2 * i + 2, 1)) }
  function word(i,   v) { v = byte(i) + 256 * (byte(i + 1) + 256 * (byte(i + 2) + 256 * byte(i + 3)));
                          return v >= 2147483648 ? v - 4294967296 : v }
  function text(i, n,   s, k) { s = ""; for (k = 0; k < n - 1; ++k) s = s sprintf("%c", byte(i + k)); return s }
  BEGIN { split("INVALID_FOR_FULL_UPDATE NO_SECURE_PLATFORM INCOMPATIBLE_RMSTRIDE INCOMPATIBLE OBSOLETE OLDER EQUAL NEWER MAJOR", usab, " ")
          split("invalid damaged incomplete-invalid valid-by-user incomplete-valid valid", cons, " ") }
  { sub(/^frame [0-9]+ [0-9]+ /, "") }
  /^eCheckFileResult hex=/ {
    hex = substr($2, 5); n = word(60); m = word(64 + n)
    printf "  eCheckFileResult  %s: BIOS %s, %s version, %s\n", text(64, n), text(68 + n, m), usab[word(36) + 7], cons[word(40) + 4]
    next
  }
  /^eProgress/ { p = $2 + 0; if (p < last + 20 && p != 100) next; last = p }
  /^eGetGenericModuleInfo / {
    rest = substr($0, length("eGetGenericModuleInfo ") + 2); sub(/\047$/, "", rest)
    n = split(rest, kv, "\047 \047"); print "  eGetGenericModuleInfo"
    for (i = 2; i < n; i += 2) printf "    %s = %s\n", kv[i], kv[i + 1]
    next
  }
  { line = $0; if (match(line, /^e[A-Za-z]+ \047.*\047$/)) { sp = index(line, " "); line = substr(line, 1, sp) " " substr(line, sp + 2, length(line) - sp - 2) }
    print "  " line }
  ' /tmp/zqclient.out
  echo "  (zqclient exit code $rc)"
  wait "$server"
  echo "  (zqkrnl2 exit code $?)"
}

reboot_verdict() {
  echo "== Reboot verdict (recorded by the sandbox's /sbin/shutdown stand-in, never executed)"
  local now
  now=$(wc -l < "$ZQSANDBOX_OUT/shutdown.log")
  if ((now > reboots)); then
    tail -n $((now - reboots)) "$ZQSANDBOX_OUT/shutdown.log" | sed 's/^/  shutdown /'
  else
    echo "  no reboot requested"
  fi
  reboots=$now
}
reboots=0

# The simulated firmware of the fixture's board, running V1.2.3.3 R5.6.7.
mkdir -p /tmp/upd1 /tmp/upd2 /tmp/upd3 /tmp/upd4 /tmp/upd5 /tmp/cfg
package /tmp/upd5 01020307050607
package /tmp/upd3 01020306050607 D3A2
package /tmp/upd4 01020306050607
package /tmp/upd1 01020304050607
package /tmp/upd2 01020305050607
fw set flashinfo.1 a1d30000 > /dev/null
fw set flashinfo.2 41420000 > /dev/null
fw set flashinfo.3 01020303050607 > /dev/null
fw set flashinfo.4 "$creator" > /dev/null
fw set flashinfo.47 - > /dev/null
fw set flashinfo.35 - > /dev/null
fw set flashinfo.7 "$(le32 "$size")" > /dev/null
# The firmware's defaults: the BIOS id read from the image's control files
# (rollback rule), a dozen progress answers, the flash written block by block.

echo "== Simulated firmware: board D3A1, flash $size bytes, running BIOS $(running_bios) (BIOS id at image offset $offset)"
for d in /tmp/upd1 /tmp/upd2 /tmp/upd3 /tmp/upd4 /tmp/upd5; do
  for p in "$d"/*.bup; do
    echo "  $p:"
    unzip -l "$p" | awk 'NR > 3 && !/^---/ && NF >= 4 { printf "    %s (%s bytes)\n", $4, $1 }'
  done
done

echo
echo "#### 1. Runtime flash (the firmware's default mechanism: runtime)"
fw set flashinfo.38 0101,0200,0300 > /dev/null
job "-at -arb -d /tmp/upd1 -lf /tmp/upd1/zq.log"
echo "== Event log /tmp/upd1/zq.log"
sed 's/^/  /' /tmp/upd1/zq.log
echo "== BiosVersionFlashed in the profile: $(grep -A3 '^\[Ovk1000.so\]' /opt/tallvine/romstride/config/romstride.conf | sed -n 's/^BiosVersionFlashed=//p')"
reboot_verdict
echo "== The machine restarts (simulated): running BIOS before $(running_bios)"
fw reboot > /dev/null
echo "   running BIOS after $(running_bios)"

echo
echo "#### 2. Capsule on POST (the firmware's default mechanism: capsule on POST)"
fw set flashinfo.38 0100,0201,0300 > /dev/null
job "-at -arb -d /tmp/upd2 -lf /tmp/upd2/zq.log"
echo "== Event log /tmp/upd2/zq.log"
sed 's/^/  /' /tmp/upd2/zq.log
reboot_verdict
echo "== The module's action status before the restart"
job "--actionstatus"
echo "== The machine restarts (simulated): running BIOS before $(running_bios)"
fw reboot > /dev/null
echo "   running BIOS after $(running_bios)"
echo "== The module's action status after the restart"
job "--actionstatus"

echo
echo "#### 3. A package of another board (D3A2) is refused before the firmware is touched"
fw set flashinfo.38 0101,0200,0300 > /dev/null
job "-at -arb -d /tmp/upd3 -lf /tmp/upd3/zq.log"
echo "== Event log /tmp/upd3/zq.log"
sed 's/^/  /' /tmp/upd3/zq.log
echo "== Why, in the module's trace: $(grep -m1 "Board ID's don't match" /tmp/ovk1000.trc | cut -f8-9 | tr '\t' ' ')"
echo "== Running BIOS still $(running_bios)"

echo
echo "#### 4. Capsule on disk (the firmware's default mechanism: capsule on disk)"
fw set flashinfo.38 0100,0200,0301 > /dev/null
job "-at -arb -d /tmp/upd4 -lf /tmp/upd4/zq.log"
echo "== Event log /tmp/upd4/zq.log"
sed 's/^/  /' /tmp/upd4/zq.log
echo "== On the EFI system partition:"
ls -l /boot/efi/EFI/UpdateCapsule 2>/dev/null | awk 'NR > 1 { printf "  %s (%s bytes)\n", $NF, $5 }'
reboot_verdict
echo "== The machine restarts (simulated), the firmware takes the capsule: running BIOS before $(running_bios)"
fw reboot > /dev/null
echo "   running BIOS after $(running_bios); capsule left on the partition: $(ls /boot/efi/EFI/UpdateCapsule 2>/dev/null | wc -l)"
echo "   last capsule status of the firmware: $(fw get flashinfo.39 | cut -c1-16)"

echo
echo "#### 5. Configuration backup, a setting changed, and the restore at runtime"
fw set item.5.current 01 > /dev/null
fw set flashinfo.43 011f0000001f0000001f0000001f000000 > /dev/null
fw set flashinfo.42 0101 > /dev/null
job "-arc -o /tmp/cfg/cfg.nvux -lf /tmp/cfg/zq.log"
echo "== The archive: $(stat -c '%n, mode %a, %s bytes' /tmp/cfg/cfg.nvux 2>/dev/null)"
fw set item.5.current 02 > /dev/null
echo "== Setting item 5 changed to $(fw get item.5.current)"
job "-nvu -arb -d /tmp/cfg -lf /tmp/cfg/zq.log"
echo "== Setting item 5 after the restore: $(fw get item.5.current)"
echo "== Event log /tmp/cfg/zq.log"
sed 's/^/  /' /tmp/cfg/zq.log
reboot_verdict

# What the flash holds: the BIOS image of the package in the first folder
# given (the new one), of the second (the old one), or neither.
flash_state() {
  local new=/tmp/fw/new.rom old=/tmp/fw/old.rom
  LD_PRELOAD= unzip -p "$1"/*.bup D3A1-A.ROM > "$new"
  LD_PRELOAD= unzip -p "$2"/*.bup D3A1-A.ROM > "$old"
  if cmp -s "$new" /tmp/fw/state/flash.bin; then
    echo "the new image, whole"
  elif cmp -s "$old" /tmp/fw/state/flash.bin; then
    echo "the old image, whole"
  else
    echo "neither image: $(cmp -l "$new" /tmp/fw/state/flash.bin | wc -l) bytes differ from the new one," \
         "$(cmp -l "$old" /tmp/fw/state/flash.bin | wc -l) from the old one"
  fi
}

echo
echo "#### 6. A runtime flash that the firmware fails halfway, then the update repeated"
fw set flashinfo.38 0101,0200,0300 > /dev/null
fw inject 0x0008 3 7 status=2 error=0x0403 > /dev/null
echo "== The flash holds: $(flash_state /tmp/upd5 /tmp/upd4)"
echo "== The firmware will fail the seventh block call with 0x0403 (flash programming error)"
job "-at -arb -d /tmp/upd5 -lf /tmp/upd5/zq.log"
echo "== Event log /tmp/upd5/zq.log"
sed 's/^/  /' /tmp/upd5/zq.log
echo "== The flash holds: $(flash_state /tmp/upd5 /tmp/upd4)"
reboot_verdict
echo "== The update repeated before any restart"
job "-at -arb -d /tmp/upd5 -lf /tmp/upd5/zq.log"
echo "== The flash holds: $(flash_state /tmp/upd5 /tmp/upd4)"
reboot_verdict
echo "== The machine restarts (simulated): running BIOS before $(running_bios)"
fw reboot > /dev/null
echo "   running BIOS after $(running_bios)"

echo
echo "== The verdict of each job is in the front end's messages (eError, eJobDone), not in its exit code."
echo "== Traces and event logs: $ZQSANDBOX_OUT/logs"
