#!/bin/sh
# The install rules of a build tree: `cmake --install` into a temporary
# DESTDIR lays the deliverables out on the fixed paths, keeps the profile and
# the load order that are there, and the server started from that tree (laid
# on /etc and /opt in the sandbox, with the simulated firmware) finds and
# installs its module; the README's removal of an install leaves only the
# site's files.
#   install_layout.sh SOURCE_DIR BUILD_DIR
set -u
src=$1
build=$(cd "$2" && pwd)
work=$(mktemp -d /tmp/zqinstall_XXXXXX)
trap 'rm -rf "$work"' EXIT
root=$work/root
failures=0
fail() {
  echo "install_layout: $*" >&2
  failures=$((failures + 1))
}

DESTDIR=$root cmake --install "$build" > "$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "cmake --install failed"; exit 1; }

# What goes where: x a program, f a file, l a link, d a folder.
while read -r kind path; do
  case $kind in
    x) [ -f "$root$path" ] && [ -x "$root$path" ] && [ ! -L "$root$path" ] || fail "$path is not an installed program" ;;
    f) [ -f "$root$path" ] && [ ! -L "$root$path" ] || fail "$path is not an installed file" ;;
    l) [ -L "$root$path" ] && [ -f "$root$path" ] || fail "$path is not a link to an installed file" ;;
    d) [ -d "$root$path" ] || fail "$path is not an installed folder" ;;
  esac
done <<'LAYOUT'
f /etc/romstride.conf
x /opt/tallvine/romstride/bin/zqkrnl2
f /opt/tallvine/romstride/ext/ovk_modules.conf
f /opt/tallvine/romstride/ext/ovk10/ovk1000.so
f /opt/tallvine/romstride/ext/ovk02/ovk0021.so
f /opt/tallvine/romstride/ext/ovk02/ovk0020.so
d /opt/tallvine/romstride/config
d /opt/tallvine/romstride/device
f /opt/tallvine/share/kybdata.so
f /opt/tallvine/share/kybproc.so
f /opt/tallvine/share/kybcmos.so
l /opt/tallvine/romstride/lib/share/kybdata.so
d /opt/tallvine/trace
x /opt/tallvine/bmc/flobmxs5
f /opt/tallvine/bmc/libjtx_api.so
x /opt/tallvine/bmc/bmcprobe
LAYOUT
top=$(ls -A "$root" | tr '\n' ' ')
[ "$top" = "etc opt " ] || fail "the install wrote beside /etc and /opt: $top"
[ "$(stat -c %a "$root/etc/romstride.conf")" = 600 ] || fail "the profile is not for root alone"
grep -qx 'ExtDir=/opt/tallvine/romstride/ext' "$root/etc/romstride.conf" || fail "the profile does not name the extension folder"
# flobmxs5 binds the library beside it.
ldd "$root/opt/tallvine/bmc/flobmxs5" | grep -q "libjtx_api.so => $root/opt/tallvine/bmc/libjtx_api.so" ||
  fail "flobmxs5 does not bind the libjtx_api.so beside it"

# Each key of the profile has a comment line above it.
awk '/^[A-Za-z]+=/ && prev !~ /^;/ { print "the profile has no comment line above " $0; bad = 1 }
     { prev = $0 } END { exit bad }' "$root/etc/romstride.conf" >&2 || fail "the profile does not explain each key"
# The manifest lists every file and link the install wrote.
for path in /etc/romstride.conf /opt/tallvine/romstride/ext/ovk_modules.conf /opt/tallvine/romstride/bin/zqkrnl2 \
            /opt/tallvine/romstride/lib/share/kybdata.so; do
  grep -qxF "$path" "$build/install_manifest.txt" || fail "install_manifest.txt does not list $path"
done

# The files a site edits, the profile and the load order, are kept by the
# next installs, twice, and named so; the rest is installed again.
cp "$root/etc/romstride.conf" "$work/profile"
cp "$root/opt/tallvine/romstride/ext/ovk_modules.conf" "$work/order"
printf '\n[ovk1000.so]\nShell=/bin/sh\n' >> "$root/etc/romstride.conf"
printf '[LOADORDER_KRNL2]\nLoad1=ovk02/ovk0020\n' > "$root/opt/tallvine/romstride/ext/ovk_modules.conf"
rm "$root/opt/tallvine/romstride/bin/zqkrnl2"
# Edited before this build was made: the install's own date check would
# replace them.
for path in /etc/romstride.conf /opt/tallvine/romstride/ext/ovk_modules.conf; do
  touch -d '2001-01-01' "$root$path"
  cp "$root$path" "$work/edited$(basename "$path")"
done
for run in second third; do
  DESTDIR=$root cmake --install "$build" > "$work/install.log" 2>&1 || fail "the $run cmake --install failed"
  for path in /etc/romstride.conf /opt/tallvine/romstride/ext/ovk_modules.conf; do
    cmp -s "$work/edited$(basename "$path")" "$root$path" || fail "the $run install replaced $path"
    grep -qF -- "-- Kept: $root$path (this build's is " "$work/install.log" ||
      fail "the $run install did not say that it kept $path"
  done
  [ -x "$root/opt/tallvine/romstride/bin/zqkrnl2" ] || fail "the $run install did not install the server again"
done
[ "$(stat -c %a "$root/etc/romstride.conf")" = 600 ] || fail "the kept profile is no longer for root alone"
cp "$work/profile" "$root/etc/romstride.conf"
cp "$work/order" "$root/opt/tallvine/romstride/ext/ovk_modules.conf"

# The server of the installed tree, started from there: the driver control
# stand-in (the site's own script, not installed) laid beside it.
mkdir -p "$work/site/opt/tallvine/romstride/device" "$work/out"
cp "$src/platform/vahcontrol/vahcontrol_ok.sh" "$work/site/opt/tallvine/romstride/device/vahcontrol"
chmod 755 "$work/site/opt/tallvine/romstride/device/vahcontrol"
"$build/platform/sandbox/zqsandbox" --fixture "$root" --fixture "$work/site" --out "$work/out" -- /bin/sh -s "$build" \
  > "$work/server.out" 2>&1 <<'INSIDE'
build=$1
mkdir -p /tmp/fw
"$build/platform/firmware_sim/zqfwsim" --state /tmp/fw/state --socket /tmp/fw/fw.sock > /tmp/fw/zqfwsim.out 2>&1 &
simulator=$!
trap 'kill $simulator 2>/dev/null' EXIT INT TERM
i=0
until [ -S /tmp/fw/fw.sock ]; do
  i=$((i + 1))
  if [ $i -gt 600 ] || ! kill -0 $simulator 2>/dev/null; then echo "the simulated firmware did not start"; exit 1; fi
  sleep 0.05
done
cd /
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 \
  LD_PRELOAD="$build/platform/device_shim/libzqdevshim.so" ZQ_FWSIM_SOCKET=/tmp/fw/fw.sock \
  /opt/tallvine/romstride/bin/zqkrnl2 -lm
echo "zqkrnl2 exit code $?"
sed -n 's/^ExtPath=/profile ExtPath=/p' /etc/romstride.conf
grep -c '^;' /etc/romstride.conf | sed 's/^/profile comment lines /'
INSIDE
grep -q '^zqkrnl2 exit code 0$' "$work/server.out" || fail "the installed server did not end with 0"
grep -q '^Active BIOS . . . . . . . : V' "$work/server.out" || fail "the installed server found no module"
grep -q 'Error loading any OEM module' "$work/server.out" && fail "the installed server found no module"
grep -qx 'profile ExtPath=/opt/tallvine/romstride/ext/ovk10/ovk1000.so' "$work/server.out" ||
  fail "the server did not record the installed ovk1000.so as its module"
grep -qx "profile comment lines $(grep -c '^;' "$root/etc/romstride.conf")" "$work/server.out" ||
  fail "the server's write into the profile lost its comment lines"
# The README's removal of an install, run in the sandbox (private /etc and
# /opt) after an install onto its / and what a site adds: only the site's
# files are left.
removal=$(awk '/^To remove an install/ { s = 1 } s && /^What the site added stays/ { exit }
               s && /^    / { sub(/^    /, ""); print }' "$src/README.md" | sed "s|build/release/|$build/|")
if [ -z "$removal" ]; then
  fail "README.md says nothing on removing an install"
else
  "$build/platform/sandbox/zqsandbox" --out "$work/out" -- /bin/sh -c '
    cmake --install "$1" > /dev/null || exit 1
    echo "; the site s" >> /opt/tallvine/romstride/ext/ovk_modules.conf
    echo site > /opt/tallvine/romstride/device/vahcontrol
    echo "[Site]" > /opt/tallvine/romstride/config/ovk1000.conf
    sh -c "$2" || exit 1
    find /opt/tallvine /etc/romstride.conf | sort' sh "$build" "$removal" > "$work/removal.out" 2>&1
  cat > "$work/left" <<'LEFT'
/etc/romstride.conf
/opt/tallvine
/opt/tallvine/romstride
/opt/tallvine/romstride/config
/opt/tallvine/romstride/config/ovk1000.conf
/opt/tallvine/romstride/device
/opt/tallvine/romstride/device/vahcontrol
/opt/tallvine/romstride/ext
/opt/tallvine/romstride/ext/ovk_modules.conf
LEFT
  cmp -s "$work/left" "$work/removal.out" || fail "the README's removal left other than the site's files: $(cat "$work/removal.out")"
fi

if [ $failures -ne 0 ]; then
  echo "== the server in the installed tree:" >&2
  cat "$work/server.out" >&2
  exit 1
fi
echo "install_layout: the installed tree is laid out as expected and its server installs ovk1000.so"
