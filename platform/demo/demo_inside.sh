#!/usr/bin/env bash
# Runs inside zqsandbox --esp (see run_demo.sh): the simulated firmware, a
# runtime update, a capsule-on-POST update, a package of another board refused,
# a capsule-on-disk update, a configuration backup and its restore, a runtime
# flash that the firmware fails halfway and its repetition, the restarts, the
# action status, and what the user gets to see. Each scene checks what it
# says it does (the job's messages, the simulated flash, the reboot request);
# the demo ends with 1 and names each scene and what differed when one does
# not. The traces and event logs are kept in the sandbox's output folder.
set -uo pipefail
build=$1
demo="$build/platform/demo/zqdemo"
sock=/tmp/fw/fw.sock

# What differed from what a scene's heading says: one line per check that
# failed, listed again at the end, whatever ends the demo.
scene=""
failures=()
differs() {
  echo "  !! $*"
  failures+=("scene $scene: $*")
}
# A check the demo cannot go on without.
fatal() {
  echo "demo: $*" >&2
  failures+=("${scene:+scene $scene: }$*; the demo ends here")
  exit 1
}

mkdir -p /tmp/fw
"$build/platform/firmware_sim/zqfwsim" --state /tmp/fw/state --socket "$sock" > /tmp/fw/zqfwsim.out 2>&1 &
simulator=$!
# How the simulated firmware ended ("exit code N", "killed by SIGKILL"), set
# by simulator_gone once it has.
simulator_end=
simulator_gone() {
  [[ -n $simulator_end ]] && return 0
  local stat
  # A child that ended but is not reaped yet is still there, as a zombie.
  stat=$(cat "/proc/$simulator/stat" 2>/dev/null) && [[ ${stat##*) } != Z* ]] && return 1
  local rc=0
  wait "$simulator" || rc=$?
  if ((rc > 128)); then
    simulator_end="killed by SIG$(kill -l $((rc - 128)))"
  else
    simulator_end="exit code $rc"
  fi
}
server=
keep() {
  mkdir -p "$ZQSANDBOX_OUT/logs"
  cp /tmp/*.trc /tmp/fw/zqfwsim.out "$ZQSANDBOX_OUT/logs/" 2>/dev/null
  for d in /tmp/upd1 /tmp/upd2 /tmp/upd3 /tmp/upd4 /tmp/upd5 /tmp/cfg; do
    [[ -f $d/zq.log ]] && cp "$d/zq.log" "$ZQSANDBOX_OUT/logs/$(basename "$d").zq.log"
  done
}
finish() {
  local rc=$?
  trap '' INT TERM HUP
  # A server still running (the demo ended by a signal) gets TERM, which it
  # holds while it flashes, and KILL after 3 s.
  if [[ -n $server ]]; then
    kill -TERM "$server" 2>/dev/null
    for _ in $(seq 1 30); do kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  kill "$simulator" 2>/dev/null
  keep
  if ((${#failures[@]})); then
    echo "demo: ${#failures[@]} check(s) failed:" >&2
    printf '  %s\n' "${failures[@]}" >&2
    ((rc != 0)) || rc=1
  fi
  exit $rc
}
trap finish EXIT
for signal in INT TERM HUP; do
  # shellcheck disable=SC2064
  trap "failures+=(\"\${scene:+scene \$scene: }ended by SIG$signal\"); exit $((128 + $(kill -l $signal)))" $signal
done
# The simulated firmware answers on its socket, or the demo cannot show anything.
for _ in $(seq 1 200); do
  [[ -S $sock ]] && break
  simulator_gone && break
  sleep 0.05
done
if [[ ! -S $sock ]]; then
  simulator_gone || simulator_end=running
  fatal "the simulated firmware did not start ($simulator_end): $(head -c 2000 /tmp/fw/zqfwsim.out)"
fi
export ZQ_FWSIM_SOCKET=$sock
export LD_PRELOAD="$build/platform/device_shim/libzqdevshim.so"
fw() { LD_PRELOAD= "$demo" fw "$sock" "$@"; }
# A setting the demo needs: the demo cannot go on without it.
fw_set() {
  fw set "$@" > /dev/null && return
  if simulator_gone; then
    fatal "the simulated firmware is gone ($simulator_end): 'set $*' could not be made"
  fi
  fatal "the simulated firmware refused 'set $*'"
}

# expect WHAT EXPECTED SEEN
expect() {
  [[ $2 == "$3" ]] || differs "$1: expected '$2', got '$3'"
}

# "01020304050607" -> "V1.2.3.4 R5.6.7"
bios_text() {
  local h=$1 v=()
  for i in 0 2 4 6 8 10 12; do v+=($((16#${h:$i:2}))); done
  echo "V${v[0]}.${v[1]}.${v[2]}.${v[3]} R${v[4]}.${v[5]}.${v[6]}"
}
running_bios() {
  local id
  id=$(fw get flashinfo.3 2>/dev/null) && [[ $id =~ ^[0-9a-f]{14}$ ]] || { echo "unknown (no answer)"; return; }
  bios_text "$id"
}
le32() { printf '%02x%02x%02x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }

# A package folder with one .bup: the fixture maker's image with the BIOS id
# given, of board D3A1 or the board given.
package() {
  local dir=$1 id=$2 board=${3:-D3A1}
  mkdir -p "$dir/.pkg"
  read -r offset size creator < <(LD_PRELOAD= "$demo" package "$dir/.pkg" "$id" "$board-A" "$board")
  [[ $size =~ ^[0-9]+$ ]] || fatal "zqdemo package made no package in $dir"
  (cd "$dir/.pkg" && LD_PRELOAD= zip -q -X "$dir/${board}_$(bios_text "$id" | tr ' .' '__').bup" BupInfo2.xml "$board-A.ROM") ||
    fatal "zip made no package in $dir"
  rm -rf "$dir/.pkg"
}

# One job: the server, the front end, the messages as the user sees them.
job() {
  local line=$1
  echo "== Front end: zqclient -- \"$line\""
  "$build/zqkrnl2/zqkrnl2" > /tmp/zqkrnl2.out 2>&1 &
  server=$!
  local rc=0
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
  # The message token, the first parameter and the number of pairs, then the
  # pairs as the module answered.
  /^eGetGenericModuleInfo / {
    rest = substr($0, length("eGetGenericModuleInfo ") + 2); sub(/\047$/, "", rest)
    n = split(rest, kv, "\047 \047"); printf "  eGetGenericModuleInfo %s, %s pairs:\n", kv[2], kv[3]
    for (i = 4; i < n; i += 2) printf "    %s = %s\n", kv[i], kv[i + 1]
    next
  }
  { line = $0; if (match(line, /^e[A-Za-z]+ \047.*\047$/)) { sp = index(line, " "); line = substr(line, 1, sp) " " substr(line, sp + 2, length(line) - sp - 2) }
    print "  " line }
  ' /tmp/zqclient.out
  echo "  (zqclient exit code $rc)"
  local end=0
  wait "$server" || end=$?
  server=
  echo "  (zqkrnl2 exit code $end)"
}

# The verdict of the last job from its messages: "completed", "failed: <the
# first eError>", or "not served: <what the front end said>".
verdict() {
  local error
  error=$(sed -n "s/^frame [0-9]* [0-9]* eError '\(.*\)'\$/\1/p" /tmp/zqclient.out | head -n 1)
  if [[ -n $error ]]; then
    echo "failed: $error"
  elif grep -q '^frame [0-9]* [0-9]* eJobDone' /tmp/zqclient.out; then
    echo "completed"
  else
    echo "not served: $(grep -v '^frame ' /tmp/zqclient.out | tail -n 1)"
  fi
}
# The value of KEY in the last job's action status answer (empty when none).
answer() {
  awk -v key="$1" '/^frame [0-9]+ [0-9]+ eGetGenericModuleInfo / {
    rest = $0; sub(/^frame [0-9]+ [0-9]+ eGetGenericModuleInfo \047/, "", rest); sub(/\047$/, "", rest)
    n = split(rest, kv, "\047 \047")
    for (i = 4; i < n; i += 2) if (kv[i] == key) { print kv[i + 1]; exit }
  }' /tmp/zqclient.out
}

# reboot_verdict yes|no: the reboot requests since the last call, and whether
# one was expected.
reboot_verdict() {
  echo "== Reboot verdict (recorded by the sandbox's /sbin/shutdown stand-in, never executed)"
  local now
  now=$(wc -l < "$ZQSANDBOX_OUT/shutdown.log")
  if ((now > reboots)); then
    tail -n $((now - reboots)) "$ZQSANDBOX_OUT/shutdown.log" | sed 's/^/  shutdown /'
    [[ $1 == yes ]] || differs "a reboot was requested"
  else
    echo "  no reboot requested"
    [[ $1 == no ]] || differs "no reboot was requested"
  fi
  reboots=$now
}
reboots=0

# flash_holds DIR: whether the flash holds the BIOS image of DIR's package, whole.
flash_holds() {
  LD_PRELOAD= unzip -p "$1"/*.bup D3A1-A.ROM > /tmp/fw/expected.rom 2>/dev/null &&
    [[ -s /tmp/fw/expected.rom ]] && cmp -s /tmp/fw/expected.rom /tmp/fw/state/flash.bin
}
# expect_flash WHAT DIR: the flash holds DIR's image, else what differed.
expect_flash() {
  flash_holds "$2" && return
  if [[ ! -f /tmp/fw/state/flash.bin ]]; then
    differs "$1: the simulated firmware has no flash part"
  else
    differs "$1: the flash does not hold the image of $2 ($(cmp -l /tmp/fw/expected.rom /tmp/fw/state/flash.bin 2>/dev/null | wc -l) bytes differ)"
  fi
}

# The simulated firmware of the fixture's board, running V1.2.3.3 R5.6.7.
mkdir -p /tmp/upd1 /tmp/upd2 /tmp/upd3 /tmp/upd4 /tmp/upd5 /tmp/cfg
package /tmp/upd5 01020307050607
package /tmp/upd3 01020306050607 D3A2
package /tmp/upd4 01020306050607
package /tmp/upd1 01020304050607
package /tmp/upd2 01020305050607
fw_set flashinfo.1 a1d30000
fw_set flashinfo.2 41420000
fw_set flashinfo.3 01020303050607
fw_set flashinfo.4 "$creator"
fw_set flashinfo.47 -
fw_set flashinfo.35 -
fw_set flashinfo.7 "$(le32 "$size")"
# The firmware's defaults: the BIOS id read from the image's control files
# (rollback rule), a dozen progress answers, the flash written block by block.

# The header tells what the simulated firmware answers, read back from it.
board=$(fw get flashinfo.1 2>/dev/null)
flash=$(fw get flashinfo.7 2>/dev/null)
if [[ $board != a1d30000 || $flash != "$(le32 "$size")" || $(running_bios) != "V1.2.3.3 R5.6.7" ]]; then
  fatal "the simulated firmware does not hold the settings made: board '$board', flash size '$flash'," \
        "running BIOS $(running_bios)"
fi
echo "== Simulated firmware: board D3A1, flash $size bytes, running BIOS $(running_bios) (BIOS id at image offset $offset)"
for d in /tmp/upd1 /tmp/upd2 /tmp/upd3 /tmp/upd4 /tmp/upd5; do
  for p in "$d"/*.bup; do
    echo "  $p:"
    unzip -l "$p" | awk 'NR > 3 && !/^---/ && NF >= 4 { printf "    %s (%s bytes)\n", $4, $1 }'
  done
done

scene_start() {
  scene=$1
  echo
  echo "#### $1"
}

scene_start "1. Runtime flash (the firmware's default mechanism: runtime)"
fw_set flashinfo.38 0101,0200,0300
job "-at -arb -d /tmp/upd1 -lf /tmp/upd1/zq.log"
expect "the update job" completed "$(verdict)"
echo "== Event log /tmp/upd1/zq.log"
sed 's/^/  /' /tmp/upd1/zq.log
flashed=$(grep -A3 '^\[Ovk1000.so\]' /opt/tallvine/romstride/config/romstride.conf | sed -n 's/^BiosVersionFlashed=//p')
echo "== BiosVersionFlashed in the profile: $flashed"
expect "BiosVersionFlashed in the profile" "V1.2.3.4 R5.6.7" "$flashed"
expect_flash "after the job" /tmp/upd1
reboot_verdict yes
echo "== The module's action status after the runtime flash (the firmware records capsule actions only: none yet)"
job "--actionstatus"
expect "the action status answer's StatusString" "" "$(answer StatusString)"
echo "== The machine restarts (simulated): running BIOS before $(running_bios)"
fw reboot > /dev/null
echo "   running BIOS after $(running_bios)"
expect "the running BIOS after the restart" "V1.2.3.4 R5.6.7" "$(running_bios)"

scene_start "2. Capsule on POST (the firmware's default mechanism: capsule on POST)"
fw_set flashinfo.38 0100,0201,0300
job "-at -arb -d /tmp/upd2 -lf /tmp/upd2/zq.log"
expect "the update job" completed "$(verdict)"
echo "== Event log /tmp/upd2/zq.log"
sed 's/^/  /' /tmp/upd2/zq.log
reboot_verdict yes
expect_flash "before the restart (the capsule waits for the POST)" /tmp/upd1
echo "== The module's action status before the restart"
job "--actionstatus"
expect "the action status before the restart" "POST update action pending" "$(answer StatusString)"
echo "== The machine restarts (simulated): running BIOS before $(running_bios)"
fw reboot > /dev/null
echo "   running BIOS after $(running_bios)"
expect "the running BIOS after the restart" "V1.2.3.5 R5.6.7" "$(running_bios)"
expect_flash "after the restart" /tmp/upd2
echo "== The module's action status after the restart"
job "--actionstatus"
expect "the action status after the restart" "POST update action succeeded" "$(answer StatusString)"

scene_start "3. A package of another board (D3A2) is refused before the firmware is touched"
fw_set flashinfo.38 0101,0200,0300
job "-at -arb -d /tmp/upd3 -lf /tmp/upd3/zq.log"
expect "the update job" "failed: invalid or missing file(s)" "$(verdict)"
echo "== Event log /tmp/upd3/zq.log"
sed 's/^/  /' /tmp/upd3/zq.log
why=$(grep -m1 "Board ID's don't match" /tmp/ovk1000.trc | cut -f8-9 | tr '\t' ' ')
echo "== Why, in the module's trace: $why"
[[ -n $why ]] || differs "the module's trace does not say that the board ids differ"
echo "== Running BIOS still $(running_bios)"
expect "the running BIOS" "V1.2.3.5 R5.6.7" "$(running_bios)"
expect_flash "after the refusal" /tmp/upd2
reboot_verdict no

scene_start "4. Capsule on disk (the firmware's default mechanism: capsule on disk)"
fw_set flashinfo.38 0100,0200,0301
job "-at -arb -d /tmp/upd4 -lf /tmp/upd4/zq.log"
expect "the update job" completed "$(verdict)"
echo "== Event log /tmp/upd4/zq.log"
sed 's/^/  /' /tmp/upd4/zq.log
echo "== On the EFI system partition:"
ls -l /boot/efi/EFI/UpdateCapsule 2>/dev/null | awk 'NR > 1 { printf "  %s (%s bytes)\n", $NF, $5 }'
expect "capsule files on the EFI system partition" 1 "$(ls /boot/efi/EFI/UpdateCapsule 2>/dev/null | wc -l)"
reboot_verdict yes
expect_flash "before the restart" /tmp/upd2
echo "== The machine restarts (simulated), the firmware takes the capsule: running BIOS before $(running_bios)"
fw reboot > /dev/null
left=$(ls /boot/efi/EFI/UpdateCapsule 2>/dev/null | wc -l)
last=$(fw get flashinfo.39 2>/dev/null | cut -c1-16)
echo "   running BIOS after $(running_bios); capsule left on the partition: $left"
echo "   last capsule status of the firmware: $last"
expect "the running BIOS after the restart" "V1.2.3.6 R5.6.7" "$(running_bios)"
expect "capsule files left after the restart" 0 "$left"
expect "the firmware's last capsule status (success)" 0100010001000000 "$last"
expect_flash "after the restart" /tmp/upd4

scene_start "5. Configuration backup, a setting changed, and the restore at runtime"
fw_set item.5.current 01
fw_set flashinfo.43 011f0000001f0000001f0000001f000000
fw_set flashinfo.42 0101
job "-arc -o /tmp/cfg/cfg.nvux -lf /tmp/cfg/zq.log"
expect "the backup job" completed "$(verdict)"
echo "== The archive: $(stat -c '%n, mode %a, %s bytes' /tmp/cfg/cfg.nvux 2>/dev/null)"
[[ -s /tmp/cfg/cfg.nvux ]] || differs "the backup wrote no archive /tmp/cfg/cfg.nvux"
fw_set item.5.current 02
echo "== Setting item 5 changed to $(fw get item.5.current)"
job "-nvu -arb -d /tmp/cfg -lf /tmp/cfg/zq.log"
expect "the restore job" completed "$(verdict)"
restored=$(fw get item.5.current 2>/dev/null)
echo "== Setting item 5 after the restore: $restored"
expect "setting item 5 after the restore" 01 "$restored"
echo "== Event log /tmp/cfg/zq.log"
sed 's/^/  /' /tmp/cfg/zq.log
reboot_verdict no

# What the flash holds: the BIOS image of the package in the first folder
# given (the new one), of the second (the old one), or neither.
flash_state() {
  if flash_holds "$1"; then
    echo "the new image, whole"
  elif flash_holds "$2"; then
    echo "the old image, whole"
  elif [[ ! -f /tmp/fw/state/flash.bin ]]; then
    echo "no flash part"
  else
    local new old
    flash_holds "$1"; new=$(cmp -l /tmp/fw/expected.rom /tmp/fw/state/flash.bin 2>/dev/null | wc -l)
    flash_holds "$2"; old=$(cmp -l /tmp/fw/expected.rom /tmp/fw/state/flash.bin 2>/dev/null | wc -l)
    echo "neither image: $new bytes differ from the new one, $old from the old one"
  fi
}

scene_start "6. A runtime flash that the firmware fails halfway, then the update repeated"
fw_set flashinfo.38 0101,0200,0300
fw inject 0x0008 3 7 status=2 error=0x0403 > /dev/null || differs "the simulated firmware refused the injection"
held=$(flash_state /tmp/upd5 /tmp/upd4)
echo "== The flash holds: $held"
expect "the flash before the update" "the old image, whole" "$held"
echo "== The firmware will fail the seventh block call with 0x0403 (flash programming error)"
job "-at -arb -d /tmp/upd5 -lf /tmp/upd5/zq.log"
expect "the update that the firmware fails" "failed: BIOS update failed" "$(verdict)"
echo "== Event log /tmp/upd5/zq.log"
sed 's/^/  /' /tmp/upd5/zq.log
held=$(flash_state /tmp/upd5 /tmp/upd4)
echo "== The flash holds: $held"
[[ $held == "neither image: "* ]] || differs "the flash after the failed update: expected neither image (partly written), got $held"
reboot_verdict no
echo "== The update repeated before any restart"
job "-at -arb -d /tmp/upd5 -lf /tmp/upd5/zq.log"
expect "the repeated update" completed "$(verdict)"
held=$(flash_state /tmp/upd5 /tmp/upd4)
echo "== The flash holds: $held"
expect "the flash after the repeated update" "the new image, whole" "$held"
reboot_verdict yes
echo "== The machine restarts (simulated): running BIOS before $(running_bios)"
fw reboot > /dev/null
echo "   running BIOS after $(running_bios)"
expect "the running BIOS after the restart" "V1.2.3.7 R5.6.7" "$(running_bios)"

echo
echo "== The verdict of each job is in the front end's messages (eError, eJobDone), not in its exit code."
echo "== Traces and event logs: $ZQSANDBOX_OUT/logs"
scene=
simulator_gone && failures+=("the simulated firmware is gone ($simulator_end)")
# The failed checks are listed on the way out (finish).
((${#failures[@]})) && exit 1
echo "== Every scene did what its heading says."
