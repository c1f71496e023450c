#!/usr/bin/env bash
# The BIOS update as a user sees it: zqkrnl2 takes jobs from the test front end
# zqclient and drives them through the real ovk1000.so against the simulated
# firmware (zqfwsim behind the device shim), inside zqsandbox --esp (private
# /tmp, /opt, /etc and EFI system partition; /sbin/shutdown only records).
#
#   platform/demo/run_demo.sh BUILD_DIR
#
# BUILD_DIR holds the built zqkrnl2, zqclient, zqsandbox, ovk1000.so, zqfwsim,
# the device shim and zqdemo. The exit code is 0 only when every scene did what
# its heading says; else 1, with the scenes and what differed on standard error.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: run_demo.sh BUILD_DIR}" && pwd)
sandbox="$build/platform/sandbox/zqsandbox"
for f in "$sandbox" "$build/zqkrnl2/zqkrnl2" "$build/platform/frontend/zqclient" \
         "$build/modules/ovk1000/ovk1000.so" "$build/platform/firmware_sim/zqfwsim" \
         "$build/platform/device_shim/libzqdevshim.so" "$build/platform/demo/zqdemo"; do
  [[ -f $f ]] || { echo "run_demo.sh: $f is missing; build it first" >&2; exit 1; }
done
if [[ $(id -u) -ne 0 ]]; then
  echo "run_demo.sh: the sandbox needs root" >&2
  exit 1
fi

# The fixture laid on / inside the sandbox: profile, extension folder with the
# module, the driver control stand-in and the trace profiles.
fixture=$(mktemp -d /tmp/zqdemo_fixture_XXXXXX)
out="$build/demo-out"
trap 'rm -rf "$fixture"' EXIT
mkdir -p "$out" "$fixture/opt/tallvine/romstride/config" "$fixture/opt/tallvine/romstride/device" \
         "$fixture/opt/tallvine/ext/ovk10" "$fixture/opt/tallvine/trace"
: > "$out/shutdown.log"
cat > "$fixture/opt/tallvine/romstride/config/romstride.conf" <<CONF
[Romstride]
ExtPath=
ExtDir=/opt/tallvine/ext

[Test]
SkipReboot=0

[ovk1000.so]
DeviceControl=/opt/tallvine/romstride/device/vahcontrol
CONF
for p in zqkrnl2 ovk1000; do
  printf '[TRACE_SETTINGS]\nTrace=1\nTraceFile=/tmp/%s.trc\nTraceLevel=3\n' "$p" > "$fixture/opt/tallvine/trace/$p.ini"
done
cp "$build/modules/ovk1000/ovk1000.so" "$fixture/opt/tallvine/ext/ovk10/"
cp "$src/platform/vahcontrol/vahcontrol_ok.sh" "$fixture/opt/tallvine/romstride/device/vahcontrol"
chmod 755 "$fixture/opt/tallvine/romstride/device/vahcontrol"

# A sanitizer tree (build/test): the preloaded device shim beside the runtime.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
"$sandbox" --esp --fixture "$fixture" --out "$out" -- /bin/bash "$here/demo_inside.sh" "$build"
