#!/usr/bin/env bash
# ./build.sh test    install missing packages, build with ASan+UBSan (clang), run
#                    all tests and the fuzz programs over their corpora; beside
#                    them the 32-bit tree (clang -m32) under qemu-i386 (UBSan)
# ./build.sh demo    build a release tree and run the BIOS update road in the sandbox
# ./build.sh bench   build and run the benchmarks
# ./build.sh fuzz [SECONDS]   build the libFuzzer programs (clang) and run each
#                    for SECONDS (default 60) over its corpus
set -euo pipefail
cd "$(dirname "$0")"

# What each command installs: the Debian packages it needs, one list per
# command (names with ":i386" are 32-bit builds, for which the i386
# architecture is added first).
# Every tree: compilers, CMake, and the libraries the deliverables link.
BUILD_PACKAGES=(
  cmake ninja-build g++ pkg-config make binutils
  zlib1g-dev nlohmann-json3-dev libboost-regex-dev lzma-dev liblzma-dev
  libefivar-dev rapidjson-dev libssl-dev
)
# ./build.sh demo: the release tree and the programs the demo runs.
DEMO_PACKAGES=("${BUILD_PACKAGES[@]}" zip unzip util-linux)
# ./build.sh bench: the release tree with Google Benchmark and the peers the
# benchmarks compare with.
BENCH_PACKAGES=(
  "${BUILD_PACKAGES[@]}" libbenchmark-dev zip unzip util-linux xz-utils lzma-alone
  ovmf uefitool-cli openipmi libopenipmi-dev ipmitool iucode-tool pciutils i2c-tools
  libxml2-utils iproute2
)
# ./build.sh fuzz: clang with libFuzzer.
FUZZ_PACKAGES=("${BUILD_PACKAGES[@]}" clang lld libclang-rt-dev)
# ./build.sh test: everything: clang with the sanitizers, GoogleTest, the test
# peers, the kernel headers, image and tools of the driver guest test
# (qemu-system-x86, plain emulation), and the 32-bit tree (clang -m32 under
# qemu-i386, with the 32-bit builds of the libraries its deliverables link).
TEST_PACKAGES=(
  "${BUILD_PACKAGES[@]}" clang lld libclang-rt-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  zip unzip util-linux dmidecode i2c-tools python3
  openipmi libopenipmi-dev ipmitool freeipmi-tools libxml2-utils libjpeg-turbo-progs
  xz-utils lzma-alone ovmf uefitool-cli efivar iucode-tool pciutils iproute2
  linux-headers-amd64 linux-image-amd64 qemu-system-x86 busybox-static acpica-tools cpio
  g++-multilib qemu-user
  zlib1g-dev:i386 libboost-regex-dev:i386 libssl-dev:i386 libefivar-dev:i386
)

# installed <package>[:<arch>]: installed for that architecture (the machine's
# own when none is given) or for all; a name alone would also match a
# foreign-architecture copy.
installed() {
  local name=${1%%:*} arch
  if [[ $1 == *:* ]]; then arch=${1#*:}; else arch=$(dpkg --print-architecture); fi
  local status
  status=$(dpkg-query -W -f='${Status} ${Architecture}\n' "$name" 2>/dev/null) || true
  grep -Eq "^install ok installed (${arch}|all)\$" <<<"$status"
}

# install_missing <packages...>: installs those of the list that are missing.
install_missing() {
  local missing=()
  for p in "$@"; do
    installed "$p" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    if [[ $(id -u) -ne 0 ]]; then
      echo "build.sh: root is needed to install packages" >&2
      exit 1
    fi
    if [[ " ${missing[*]}" == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
      dpkg --add-architecture i386
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
  fi
}

jobs=$(nproc)

# CTest in a tree: one busy test per processor and the tests that mostly wait
# beside them (ZQ_TEST_BUSY in cmake/ZqHelpers.cmake), up to three per
# processor in all.
run_ctest() {
  printf '{"version": {"major": 1, "minor": 0}, "local": [{"cpu": [{"id": "0", "slots": %d}]}]}\n' \
    "$jobs" >"$1/resources.json"
  (cd "$1" && ctest --output-on-failure -j"$((jobs * 3))" --resource-spec-file resources.json --timeout 300)
}

# A line in the log at the start of each step of "test", with the time since
# the start, so that a run's log shows where its time went.
step() { echo "== ${SECONDS}s: $*"; }

# The long steps of "test" run each in a process group of its own (in_group),
# so that every way out of the script ends all of a step, the programs it
# started and the tests they started: the normal end, a failure, INT (Ctrl-C),
# TERM (a `timeout`, a cancelled CI run) and HUP. A step's group gets TERM, the
# script waits for its leader and up to 3 s for the rest, then KILLs what is
# left (end_group). Each group also watches the script and ends itself the same
# way (TERM, 5 s, KILL) when the script is gone without doing so (killed by
# KILL).
groups=()

# in_group <var> <command...>: starts the command (a function or program) in
# the background in a process group of its own, standard input from
# /dev/null, and puts the group's id in <var>.
in_group() {
  local var=$1
  shift
  local script=$$
  set -m
  (
    set +m
    group=$BASHPID
    (
      while kill -0 "$script" 2>/dev/null; do sleep 1; done
      trap '' TERM
      kill -TERM -- "-$group" 2>/dev/null
      sleep 5
      kill -KILL -- "-$group" 2>/dev/null
    ) >/dev/null 2>&1 &
    "$@"
  ) </dev/null &
  printf -v "$var" %s "$!"
  set +m
  groups+=("${!var}")
}

# end_group <id>: TERM to the group, its leader waited for and the rest for
# up to 3 s, then KILL to what is left of it.
end_group() {
  local group=$1 i rest=()
  for i in "${groups[@]}"; do
    [[ $i == "$group" ]] || rest+=("$i")
  done
  groups=("${rest[@]}")
  kill -TERM -- "-$group" 2>/dev/null || true
  wait "$group" 2>/dev/null || true
  for ((i = 0; i < 30; i++)); do
    kill -0 -- "-$group" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL -- "-$group" 2>/dev/null || true
}

# run_group <command...>: the command in a group of its own (in_group),
# waited for; then what it left in the group is ended (end_group). The exit
# status is the command's.
run_group() {
  local group status=0
  in_group group "$@"
  wait "$group" || status=$?
  end_group "$group"
  return "$status"
}

end_groups() {
  while ((${#groups[@]})); do end_group "${groups[0]}"; done
}

# A signal ends the groups, then the script by the same signal.
on_signal() {
  trap '' INT TERM HUP
  echo "build.sh: SIG$1: the steps still running are ended" >&2
  end_groups
  trap - EXIT "$1"
  kill -s "$1" "$$"
  exit $((128 + $(kill -l "$1")))
}
trap end_groups EXIT
for signal in INT TERM HUP; do
  # shellcheck disable=SC2064
  trap "on_signal $signal" "$signal"
done

# The 32-bit tree (clang -m32): foundation and OMF libraries and the 32-bit
# deliverables, run under qemu-i386 with UndefinedBehaviorSanitizer (AddressSanitizer does
# not run under qemu-user). qemu-user cannot show a failed exec through
# posix_spawn, so that one case runs in the 64-bit tree only.
i386_tree() {
  # A tree configured with another compiler keeps it: start such a tree anew.
  if [[ -f build/i386/CMakeCache.txt ]] &&
    ! grep -qs 'CMAKE_CXX_COMPILER_ID "Clang"' build/i386/CMakeFiles/*/CMakeCXXCompiler.cmake; then
    rm -rf build/i386
  fi
  cmake -S . -B build/i386 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/i386.cmake \
    -DCMAKE_BUILD_TYPE=Debug -DZQ_SANITIZE=ON -DZQ_TESTS=ON -DZQ_TEST_EXCLUDE=CPipeChild.ProgramThatCannotStart &&
    cmake --build build/i386 -j"$jobs"
}

# The 64-bit sanitizer tree of "test".
# clang compiles the sanitizer trees in about 60 % of GCC's time.
# The fuzz programs are built here too and run among the tests, each over
# its committed corpus and a fixed number of generated inputs, so that a
# crash found once stays found (./build.sh fuzz fuzzes in a tree of its own).
test_tree() {
  cmake -S . -B build/test -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Debug -DZQ_SANITIZE=ON -DZQ_TESTS=ON -DZQ_TEST_FUZZERS=ON &&
    cmake --build build/test -j"$jobs"
}

# Made by "test" once the 64-bit tree is built.
host_built=build/test/.zq_built

# The 32-bit half of "test", its output in build/background.log: the 32-bit
# build at the lowest priority, then, once the 64-bit tree is built (its
# sandbox and simulators run the 32-bit tests), the 32-bit tests at the
# priority of the 64-bit ones: their time bounds must not depend on what the
# 64-bit tests leave idle.
i386_half() {
  {
    (renice -n 19 -p "$BASHPID" >/dev/null && i386_tree) &&
      step "32-bit build done, waiting for the 64-bit build" &&
      until [[ -e $host_built ]]; do sleep 1; done &&
      step "32-bit tests" && run_ctest build/i386
  } >build/background.log 2>&1
}

fuzz_tree() {
  cmake -S . -B build/fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Debug -DZQ_TESTS=OFF -DZQ_FUZZ=ON
  cmake --build build/fuzz -j"$jobs" --target fuzzers
}

case "${1:-}" in
  test)
    install_missing "${TEST_PACKAGES[@]}"
    export ASAN_OPTIONS="verify_asan_link_order=0:detect_leaks=1:abort_on_error=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    mkdir -p build
    rm -f "$host_built"
    # The 32-bit tree is built from the start at the lowest priority: it
    # takes what the 64-bit build and the 64-bit tests leave idle (the
    # configure steps, the links, the tests that wait on their peers), and
    # its tests run once the 64-bit tree whose programs they use is built.
    step "64-bit build, the 32-bit build in the background"
    in_group background i386_half
    run_group test_tree
    : >"$host_built"
    step "64-bit tests and fuzz runs, the 32-bit build and tests in the background"
    if ! run_group run_ctest build/test; then
      echo "build.sh: the 64-bit tests failed; the 32-bit build and tests (process group $background) are ended"
      end_group "$background"
      echo "== build/background.log (the 32-bit half, ended)"
      cat build/background.log
      exit 1
    fi
    step "the 32-bit build and tests"
    # Nothing of ours is left for a 32-bit build still running to yield to:
    # at the lowest priority beside a busy machine it would starve.
    renice -n "$(nice)" -g "$background" >/dev/null 2>&1 || true
    background_ok=0
    wait "$background" || background_ok=1
    end_group "$background"
    cat build/background.log
    ((background_ok == 0)) || exit 1
    step "done"
    ;;
  fuzz)
    install_missing "${FUZZ_PACKAGES[@]}"
    seconds=${2:-60}
    fuzz_tree
    failed=0
    while read -r exe work corpus dict flags; do
      args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048)
      [[ $dict != - ]] && args+=(-dict="$dict")
      read -ra extra <<<"$flags"
      dirs=("$work")
      [[ $corpus != - ]] && dirs+=("$corpus")
      echo "== $(basename "$exe") for ${seconds}s"
      if ! (cd "$work" && "$exe" "${args[@]}" "${extra[@]}" "${dirs[@]}" 2>&1 | tail -n 3); then
        failed=1
      fi
    done < build/fuzz/fuzzers.txt
    exit $failed
    ;;
  demo)
    install_missing "${DEMO_PACKAGES[@]}"
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZQ_TESTS=OFF
    cmake --build build/release -j"$jobs" --target zqkrnl2 zqclient zqsandbox ovk1000 zqfwsim zqdevshim zqdemo
    platform/demo/run_demo.sh build/release
    ;;
  bench)
    install_missing "${BENCH_PACKAGES[@]}"
    cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZQ_TESTS=OFF -DZQ_BENCH=ON
    cmake --build build/bench -j"$jobs"
    for b in build/bench/bench/*_bench; do "$b"; done
    ;;
  *)
    echo "usage: $0 test|demo|bench|fuzz [SECONDS]" >&2
    exit 2
    ;;
esac
