#!/bin/sh
# Runs the sh block of README.md's "One road by hand", as a user pastes it at
# the top of the checkout, against a build tree.
#   readme_road.sh SOURCE_DIR BUILD_DIR [CASE]
# CASE: runs (default: the road ends with 0), installed (the same with I, a
# tree installed from BUILD_DIR into a DESTDIR), interrupted or terminated
# (pasted into a shell with job control, one SIGINT, as Ctrl-C sends it, or
# one SIGTERM, to the block's process group while the server runs: the block
# ends with 130 or 143 as its traps say, and nothing it started is left, nor
# its folder), elsewhere (started outside a checkout) or notbuilt (B is no
# built tree): the block says so and ends with 1.
set -eu
src=$1
build=$2
case=${3:-runs}
work=$(mktemp -d /tmp/readme_road_XXXXXX)
trap 'rm -rf "$work"' EXIT
block=$work/block.sh
awk '/^## One road by hand/ { section = 1; next }
     section && /^## / { exit }
     section && /^```sh$/ { inblock = 1; next }
     inblock && /^```$/ { exit }
     inblock { print }' "$src/README.md" > "$block"
if [ ! -s "$block" ]; then
  echo "readme_road.sh: README.md has no sh block under \"One road by hand\"" >&2
  exit 1
fi
fail() {
  echo "readme_road.sh ($case): $*" >&2
  cat "$work/out" >&2 2>/dev/null || true
  exit 1
}
expect_refusal() {
  rc=0
  (cd "$1" && B=$2 sh "$block") > "$work/out" 2>&1 || rc=$?
  [ $rc -eq 1 ] || fail "the block ended with $rc, not 1"
  grep -q "$3" "$work/out" || fail "the block did not say: $3"
}
case $case in
  runs)
    cd "$src"
    B=$build sh "$block"
    ;;
  installed)
    DESTDIR=$work/root cmake --install "$build" > "$work/install.log" 2>&1 || fail "cmake --install failed: $(cat "$work/install.log")"
    cd "$src"
    B=$build I=$work/root sh "$block" > "$work/out" 2>&1 || fail "the road over the installed tree failed"
    cat "$work/out"
    grep -q '^road: the runtime BIOS update completed' "$work/out" || fail "the road did not say that the update completed"
    ;;
  elsewhere)
    expect_refusal "$work" "$(cd "$build" && pwd)" '^road: run this at the top of a checkout'
    ;;
  notbuilt)
    mkdir "$work/empty"
    expect_refusal "$src" "$work/empty" "^road: $work/empty is not a built tree: platform/sandbox/zqsandbox is missing"
    ;;
  interrupted | terminated)
    signal=INT
    [ "$case" = terminated ] && signal=TERM
    mkdir "$work/tmp"
    # Pasted into a shell with job control, in a session of its own (its id
    # is the shell's pid), with SIGINT at its default as in a terminal: the
    # block is a job, a process group of its own, and the shell reports its
    # exit code. The block's folder goes to a TMPDIR of ours.
    (cd "$src" && B=$build TMPDIR=$work/tmp exec setsid env --default-signal=INT \
      bash -c 'set -m; . "$1"; echo "road exit code $?"' road "$block") > "$work/out" 2>&1 &
    leader=$!
    # Interrupted while the server runs its job.
    i=0
    until ps -eo sid=,args= | awk -v s=$leader '$1 == s && / \/.*zqkrnl2\/zqkrnl2$/' | grep -q .; do
      i=$((i + 1))
      if [ $i -gt 1200 ] || ! ps -o stat= -p $leader | grep -qv '^Z'; then fail "the server of the road did not start"; fi
      sleep 0.05
    done
    job=$(ps -eo sid=,pgid=,args= | awk -v s=$leader '$1 == s && $2 != s { print $2; exit }')
    [ -n "$job" ] || fail "the block runs in no process group of its own"
    kill -$signal -$job
    i=0
    while ps -o stat= -p $leader | grep -qv '^Z'; do
      i=$((i + 1))
      [ $i -le 600 ] || fail "the block did not end within 30 s of the SIG$signal"
      sleep 0.05
    done
    wait $leader
    expected=130
    [ "$signal" = TERM ] && expected=143
    rc=$(sed -n 's/^road exit code //p' "$work/out")
    [ "$rc" = $expected ] || fail "the block ended with '$rc' after the SIG$signal, not $expected as its trap says"
    # What is left of the session: nothing.
    i=0
    while left=$(ps -eo sid=,pid=,args= | awk -v s=$leader '$1 == s') && [ -n "$left" ]; do
      i=$((i + 1))
      [ $i -le 100 ] || fail "left running after the SIG$signal: $left"
      sleep 0.05
    done
    [ -z "$(ls -A "$work/tmp")" ] || fail "left in TMPDIR after the SIG$signal: $(ls -A "$work/tmp")"
    echo "readme_road.sh ($case): the block ended with $rc and left nothing"
    ;;
  *)
    echo "readme_road.sh: unknown case $case" >&2
    exit 2
    ;;
esac
