#!/usr/bin/env bash
# Runs inside zqsandbox (see run_demo.sh): the server, one job from the front
# end, and what the user gets to see.
set -uo pipefail
build=$1

echo "== Update folder /tmp/upd"
for p in /tmp/upd/*.bup; do
  echo "  $(basename "$p"):"
  unzip -l "$p" | awk 'NR > 3 && !/^---/ && NF >= 4 { printf "    %s (%s bytes)\n", $4, $1 }'
done

"$build/zqkrnl2/zqkrnl2" > /tmp/zqkrnl2.out 2>&1 &
server=$!

job="-at -arb -d /tmp/upd -lf /tmp/upd/zq.log"
echo
echo "== Front end: zqclient -- \"$job\""
for _ in $(seq 1 100); do
  "$build/platform/frontend/zqclient" -- "$job" > /tmp/zqclient.out 2>&1
  rc=$?
  [[ $rc -ne 2 && $rc -ne 4 ]] && break
  : > /tmp/zqclient.out
  sleep 0.1
done
# "frame N TYPE eName 'text'" becomes "eName  text"; a package assessment
# (a word, the 56-byte record, then name and BIOS version as counted strings)
# is shown by its name, BIOS version and verdict.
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
{ line = $0; if (match(line, /^e[A-Za-z]+ \047.*\047$/)) { sp = index(line, " "); line = substr(line, 1, sp) " " substr(line, sp + 2, length(line) - sp - 2) }
  print "  " line }
' /tmp/zqclient.out
echo "  (zqclient exit code $rc)"

wait "$server"
echo "  (zqkrnl2 exit code $?)"

echo
echo "== Event log /tmp/upd/zq.log"
sed 's/^/  /' /tmp/upd/zq.log

echo
echo "== Module calls (stand-in module's log)"
sed 's/^/  /' /tmp/module_calls.log
