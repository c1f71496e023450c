#!/usr/bin/env bash
# The BIOS update road as a user sees it: zqkrnl2 takes a job from the test
# front end zqclient and drives it through the stand-in module, inside
# zqsandbox (private /tmp, /opt and /etc; /sbin/shutdown only records).
#
#   platform/demo/run_demo.sh BUILD_DIR
#
# BUILD_DIR holds the built zqkrnl2, zqclient, zqsandbox and fake modules.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run_demo.sh BUILD_DIR}" && pwd)
sandbox="$build/platform/sandbox/zqsandbox"
for f in "$sandbox" "$build/zqkrnl2/zqkrnl2" "$build/platform/frontend/zqclient" \
         "$build/platform/fake_module/ovk10/ovk1000.so"; do
  [[ -x $f || -f $f ]] || { echo "run_demo.sh: $f is missing; build it first" >&2; exit 1; }
done
if [[ $(id -u) -ne 0 ]]; then
  echo "run_demo.sh: the sandbox needs root" >&2
  exit 1
fi

# The fixture laid on / inside the sandbox: profile, extension folder with
# the stand-in module and its scenario, and the update folder.
fixture=$(mktemp -d /tmp/zqdemo_fixture_XXXXXX)
out="$build/demo-out"
trap 'rm -rf "$fixture"' EXIT
mkdir -p "$out" "$fixture/opt/tallvine/romstride/config" "$fixture/opt/tallvine/ext/ovk10" \
         "$fixture/opt/tallvine/trace" "$fixture/tmp/upd"
: > "$out/shutdown.log"
cat > "$fixture/opt/tallvine/romstride/config/romstride.conf" <<CONF
[Romstride]
ExtPath=
ExtDir=/opt/tallvine/ext

[Test]
SkipReboot=0
CONF
cat > "$fixture/opt/tallvine/trace/zqkrnl2.ini" <<INI
[TRACE_SETTINGS]
Trace=1
TraceFile=/tmp/zqkrnl2.trc
TraceLevel=3
INI
cp "$build/platform/fake_module/ovk10/ovk1000.so" "$fixture/opt/tallvine/ext/ovk10/"
sed 's|^{|{"log": "/tmp/module_calls.log",|' "$here/fixtures/module.json" > "$fixture/opt/tallvine/ext/ovk10/ovk1000.json"

# The packages: a zip of a description and its data file each.
for p in new old common; do
  (cd "$here/fixtures/$p" && zip -q -X "$fixture/tmp/upd/demo_$p.bup" *)
done

"$sandbox" --fixture "$fixture" --out "$out" -- /bin/bash "$here/demo_inside.sh" "$build"

echo
echo "== Reboot verdict (recorded by the sandbox's /sbin/shutdown stand-in, never executed)"
if [[ -s "$out/shutdown.log" ]]; then
  sed 's/^/  shutdown /' "$out/shutdown.log"
else
  echo "  no reboot requested"
fi
