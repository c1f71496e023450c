#!/bin/sh
# The demo against a build tree, as it is and with its simulated firmware broken.
#   demo_test.sh SOURCE_DIR BUILD_DIR CASE
# CASE: works (every scene checks out, exit code 0), exits (the simulated
# firmware is a program that ends with 1 at once), unreachable (it runs, but
# the firmware cannot be opened) or killed (it is killed once scene 2 has
# begun): in these the demo must end with 1 and say why, and list the failed
# checks at its end; stopped (the demo gets TERM in scene 2): it ends with
# 143, lists why, and leaves nothing of the tree running.
set -u
src=$1
build=$(cd "$2" && pwd)
case=$3
out=$(mktemp /tmp/demo_test_XXXXXX)
trap 'rm -f "$out"' EXIT

if [ "$case" = works ]; then
  tree=$build
else
  # A tree of links to the built programs, the simulator replaced. Outside
  # /tmp: the sandbox's /tmp is a private one.
  tree=$build/platform/demo/broken_$case
  rm -rf "$tree"
  for f in platform/sandbox/zqsandbox zqkrnl2/zqkrnl2 platform/frontend/zqclient modules/ovk1000/ovk1000.so \
           platform/device_shim/libzqdevshim.so platform/demo/zqdemo; do
    mkdir -p "$tree/$(dirname "$f")"
    ln -s "$build/$f" "$tree/$f"
  done
  mkdir -p "$tree/platform/firmware_sim"
  sim=$tree/platform/firmware_sim/zqfwsim
  if [ "$case" = exits ]; then
    printf '#!/bin/sh\necho "zqfwsim stand-in: ends at once"\nexit 1\n' > "$sim"
  elif [ "$case" = killed ] || [ "$case" = stopped ]; then
    printf '#!/bin/sh\necho $$ > "%s/zqfwsim.pid"\nexec "%s" "$@"\n' "$tree" "$build/platform/firmware_sim/zqfwsim" > "$sim"
  else
    # The real simulator on another socket, made unreachable ("absent") before
    # the demo's socket appears.
    cat > "$sim" <<SIM
#!/bin/sh
state=\$2 sock=\$4
"$build/platform/firmware_sim/zqfwsim" --state "\$state" --socket "\$sock.real" &
pid=\$!
trap 'kill \$pid 2>/dev/null' EXIT INT TERM
i=0
until [ -S "\$sock.real" ]; do
  i=\$((i + 1))
  if [ \$i -gt 600 ] || ! kill -0 \$pid 2>/dev/null; then exit 1; fi
  sleep 0.05
done
"$build/platform/demo/zqdemo" fw "\$sock.real" set absent 1 > /dev/null || exit 1
ln -s "\$sock.real" "\$sock"
wait \$pid
SIM
  fi
  chmod 755 "$sim"
fi

fail() {
  echo "demo_test ($case): $*" >&2
  tail -n 40 "$out" >&2
  exit 1
}
if [ "$case" = killed ] || [ "$case" = stopped ]; then
  "$src/platform/demo/run_demo.sh" "$tree" > "$out" 2>&1 &
  demo=$!
  i=0
  until grep -q '^#### 2\. ' "$out"; do
    i=$((i + 1))
    if [ $i -gt 6000 ] || ! kill -0 $demo 2>/dev/null; then
      wait $demo
      fail "the demo did not reach scene 2 (exit code $?)"
    fi
    sleep 0.05
  done
  if [ "$case" = killed ]; then
    kill -KILL "$(cat "$tree/zqfwsim.pid")"
  else
    kill -TERM "$(ps -eo pid=,args= | awk -v t="demo_inside.sh $tree" 'index($0, t) && !/awk/ { print $1; exit }')"
  fi
  wait $demo
  rc=$?
else
  "$src/platform/demo/run_demo.sh" "$tree" > "$out" 2>&1
  rc=$?
fi
case $case in
  works)
    [ $rc -eq 0 ] || fail "the demo ended with $rc"
    grep -q '^== Every scene did what its heading says\.$' "$out" || fail "the demo did not say that every scene checked out"
    ! grep -q 'eActionStatus = ' "$out" || fail "the pair count is shown as the action status"
    ;;
  exits)
    [ $rc -eq 1 ] || fail "the demo ended with $rc, not 1"
    grep -q '^demo: the simulated firmware did not start (exit code 1): zqfwsim stand-in: ends at once' "$out" ||
      fail "the demo did not say that the simulated firmware did not start"
    ! grep -q '^#### ' "$out" || fail "scenes ran without a simulated firmware"
    ;;
  unreachable)
    [ $rc -eq 1 ] || fail "the demo ended with $rc, not 1"
    grep -q "^  scene 1\. Runtime flash .*: the update job: expected 'completed', got " "$out" ||
      fail "the demo did not name scene 1 and its job's outcome"
    grep -q "^  scene 6\. .*: the flash after the repeated update: expected 'the new image, whole'" "$out" ||
      fail "the demo did not name scene 6 and what the flash holds"
    grep -q '^demo: [0-9]* check(s) failed:$' "$out" || fail "the demo did not list the failed checks"
    ;;
  killed)
    [ $rc -eq 1 ] || fail "the demo ended with $rc, not 1"
    grep -q '^demo: [0-9]* check(s) failed:$' "$out" || fail "the demo did not list the failed checks"
    sed -n '/^demo: [0-9]* check(s) failed:$/,$p' "$out" | grep -q '^  scene 2\. ' ||
      fail "the list of failed checks does not name scene 2"
    tail -n 1 "$out" | grep -q '^  scene [23]\. .*: the simulated firmware is gone (killed by SIGKILL)' ||
      fail "the last line does not name the simulated firmware as gone, killed by SIGKILL"
    ! grep -q 'refused by the simulated firmware\|simulated firmware refused' "$out" || fail "the demo calls the gone simulated firmware refusing"
    ;;
  stopped)
    [ $rc -eq 143 ] || fail "the demo ended with $rc, not 143"
    grep -q '^demo: [0-9]* check(s) failed:$' "$out" || fail "the demo did not list the failed checks"
    tail -n 1 "$out" | grep -q '^  scene 2\. .*: ended by SIGTERM$' || fail "the last line does not say that SIGTERM ended scene 2"
    i=0
    while left=$(ps -eo args= | grep -F "$tree/" | grep -v grep) && [ -n "$left" ]; do
      i=$((i + 1))
      [ $i -le 200 ] || fail "left running: $left"
      sleep 0.05
    done
    ;;
esac
[ "$case" = works ] || rm -rf "$tree"
echo "demo_test ($case): as expected"
