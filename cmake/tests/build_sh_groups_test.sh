#!/usr/bin/env bash
# build.sh's process groups: every way out of "./build.sh test" ends the
# 32-bit half (its own process group) the same way, TERM, a wait, then KILL,
# and leaves nothing of it running. build.sh runs here as it is, in a copy of
# its folder, over stand-ins for cmake, ctest and dpkg-query that take a
# second or less and start what a real run starts: the 32-bit "tests" are
# processes that note the TERM they get, and one of them holds TERM, so that
# only the KILL ends it. Every process of a run carries a token in its
# environment; after the run none may be left.
#   build_sh_groups_test.sh <build.sh>
set -u
build_sh=$(readlink -f "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src" "$work/bin"
cp "$build_sh" "$work/src/build.sh"

# The stand-ins. STUB_MODE: "quick" (everything ends by itself, the 32-bit
# tests leave processes behind), "fail64" (the 64-bit tests fail once
# the 32-bit tests run) or "long" (the tests of both halves run until ended).
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
echo "install ok installed all"
STUB
cat >"$work/bin/cmake" <<'STUB'
#!/usr/bin/env bash
# -S <src> -B <tree> ...: configure; --build <tree> ...: build.
while (($#)); do
  case $1 in
    -B) mkdir -p "$2"; exit 0 ;;
    --build)
      nice >"$STUB_NOTES/nice-build-$(basename "$2")"
      if [[ $STUB_MODE == slow32 && $(basename "$2") == i386 ]]; then
        # Still building when the 64-bit tests have ended.
        until [[ -e $STUB_NOTES/tests64-done ]]; do sleep 0.05; done
        for ((i = 0; i < 100; i++)); do
          [[ $(nice) != 19 ]] && break
          sleep 0.1
        done
        nice >"$STUB_NOTES/nice-build-i386-late"
      fi
      sleep 0.2
      exit 0
      ;;
  esac
  shift
done
STUB
cat >"$work/bin/ctest" <<'STUB'
#!/usr/bin/env bash
half=$(basename "$PWD")
nice >"$STUB_NOTES/nice-tests-$half"
if [[ $half == i386 ]]; then
  # A test that holds TERM, and one that notes it and ends; "running" once
  # both are ready for it.
  (trap '' TERM; : >"$STUB_NOTES/ready-hold"; while :; do sleep 0.2; done) &
  (trap ': >"$STUB_NOTES/i386-term"; exit 143' TERM; : >"$STUB_NOTES/ready-note"; while :; do sleep 0.2; done) &
  until [[ -e $STUB_NOTES/ready-hold && -e $STUB_NOTES/ready-note ]]; do sleep 0.05; done
  : >"$STUB_NOTES/i386-running"
  if [[ $STUB_MODE == quick || $STUB_MODE == slow32 ]]; then
    sleep 0.5
    exit 0
  fi
  wait
  exit 0
fi
case $STUB_MODE in
  quick) sleep 1; exit 0 ;;
  slow32) sleep 1; : >"$STUB_NOTES/tests64-done"; exit 0 ;;
  fail64)
    # Fails while the 32-bit tests run, however late a loaded machine starts them.
    for ((i = 0; i < 600; i++)); do
      [[ -e $STUB_NOTES/i386-running ]] && break
      sleep 0.1
    done
    exit 1
    ;;
  long) sleep 300 & wait; exit 0 ;;
esac
STUB
chmod +x "$work/bin/"*

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# left <token>: the processes whose environment carries the token.
left() {
  local found
  found=$(grep -lsxz "ZQ_BUILD_SH_TEST_TOKEN=$1" /proc/[0-9]*/environ)
  found=${found//\/proc\//}
  echo ${found//\/environ/}
}

# expect_nothing_left <case> <token> <seconds>: none of the run's processes
# within the seconds.
expect_nothing_left() {
  local i rest
  for ((i = 0; i < $3 * 10; i++)); do
    rest=$(left "$2")
    [[ -z $rest ]] && return 0
    sleep 0.1
  done
  fail "$1: left running: $(for p in $rest; do tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null; echo -n '; '; done)"
  kill -KILL $rest 2>/dev/null
}

# start <mode> <token>: build.sh test in the background, a process group of
# its own as a terminal's job (so that INT is not ignored), its pid in $run.
start() {
  rm -rf "$work/src/build" "$work/notes"
  mkdir -p "$work/notes"
  set -m
  env PATH="$work/bin:$PATH" STUB_MODE="$1" STUB_NOTES="$work/notes" ZQ_BUILD_SH_TEST_TOKEN="$2" \
    "$work/src/build.sh" test >"$work/log" 2>&1 &
  run=$!
  set +m
}

# wait_for_i386 <case>: until the 32-bit tests run.
wait_for_i386() {
  local i
  for ((i = 0; i < 300; i++)); do
    [[ -e $work/notes/i386-running ]] && return 0
    sleep 0.1
  done
  fail "$1: the 32-bit tests did not start"
  return 1
}

# check <case> <status> <expected status> <token> [<seconds>]
check() {
  [[ $2 == "$3" ]] || fail "$1: build.sh ended $2, not $3"
  [[ -e $work/notes/i386-running ]] || fail "$1: the 32-bit half never ran"
  expect_nothing_left "$1" "$4" "${5:-1}"
  [[ -e $work/notes/i386-term ]] || fail "$1: the 32-bit tests got no TERM"
  if ((failures)); then
    echo "--- log of $1"
    cat "$work/log"
  fi
  echo "$1: done (${SECONDS} s)"
}

# The normal end: the 32-bit tests' leftovers are ended too.
SECONDS=0
t=$RANDOM$RANDOM-quick
start quick "$t"
wait "$run"
check "normal end" $? 0 "$t"
# Only the 32-bit build runs at the lowest priority; its tests keep the
# priority of the 64-bit ones, whose load would otherwise stretch their time bounds.
base=$(nice)
for note in build-i386:19 tests-i386:$base build-test:$base tests-test:$base; do
  seen=$(cat "$work/notes/nice-${note%%:*}" 2>/dev/null)
  [[ $seen == "${note#*:}" ]] || fail "priority of the ${note%%:*} step: '$seen', not ${note#*:}"
done

# A 32-bit build still running when the 64-bit tests have ended is raised to
# the script's priority: nothing of ours is left for it to yield to.
t=$RANDOM$RANDOM-slow32
start slow32 "$t"
wait "$run"
check "32-bit build after the 64-bit tests" $? 0 "$t"
seen=$(cat "$work/notes/nice-build-i386-late" 2>/dev/null)
[[ $seen == "$base" ]] || fail "priority of the 32-bit build after the 64-bit tests: '$seen', not $base"

# The 64-bit tests fail while the 32-bit half runs.
t=$RANDOM$RANDOM-fail64
start fail64 "$t"
wait "$run"
check "64-bit failure" $? 1 "$t"

# A timeout cuts the command while the 32-bit half runs (which it does after
# a few seconds; 5 s at a load of three times the processors).
t=$RANDOM$RANDOM-timeout
rm -rf "$work/src/build" "$work/notes"
mkdir -p "$work/notes"
env PATH="$work/bin:$PATH" STUB_MODE=long STUB_NOTES="$work/notes" ZQ_BUILD_SH_TEST_TOKEN="$t" \
  timeout 20 "$work/src/build.sh" test >"$work/log" 2>&1
check "timeout" $? 124 "$t"

# INT to the script's process group (Ctrl-C), then HUP and TERM to the shell
# alone.
for signal in INT HUP TERM; do
  t=$RANDOM$RANDOM-$signal
  start long "$t"
  if wait_for_i386 "$signal"; then
    if [[ $signal == INT ]]; then
      kill -s INT -- "-$run"
    else
      kill -s "$signal" "$run"
    fi
  fi
  wait "$run"
  check "SIG$signal" $? $((128 + $(kill -l $signal))) "$t"
done

# The shell killed by KILL: each group sees the script gone and ends itself
# the same way.
t=$RANDOM$RANDOM-KILL
start long "$t"
wait_for_i386 KILL && kill -s KILL "$run"
wait "$run"
check "SIGKILL" $? 137 "$t" 10

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "every way out ended the 32-bit half"
