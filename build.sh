#!/usr/bin/env bash
# ./build.sh test    install missing packages, build with ASan+UBSan (clang), run
#                    all tests and the fuzz programs over their corpora; then the
#                    32-bit tree (clang -m32) under qemu-i386 (UBSan)
# ./build.sh demo    build a release tree and run the BIOS update road in the sandbox
# ./build.sh bench   build and run the benchmarks
# ./build.sh fuzz [SECONDS]   build the libFuzzer programs (clang) and run each
#                    for SECONDS (default 60) over its corpus
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev zlib1g-dev
  zip unzip util-linux nlohmann-json3-dev
  dmidecode i2c-tools python3
  openipmi libopenipmi-dev ipmitool freeipmi-tools libssl-dev libxml2-utils
  libjpeg-turbo-progs
  g++-multilib qemu-user
  lzma-dev liblzma-dev xz-utils lzma-alone ovmf uefitool-cli
  libboost-regex-dev
  linux-headers-amd64 linux-image-amd64 qemu-system-x86 busybox-static acpica-tools cpio clang make binutils
  libefivar-dev efivar
  libclang-rt-dev
  iucode-tool
  pciutils iproute2
  rapidjson-dev
  lld
)
# The 32-bit builds of the libraries that 32-bit deliverables link.
PACKAGES_I386=(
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

install_missing() {
  local missing=()
  for p in "${PACKAGES[@]}" "${PACKAGES_I386[@]}"; do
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
    -DCMAKE_BUILD_TYPE=Debug -DZQ_SANITIZE=ON -DZQ_TESTS=ON -DZQ_TEST_EXCLUDE=CPipeChild.ProgramThatCannotStart
  cmake --build build/i386 -j"$jobs"
}

fuzz_tree() {
  cmake -S . -B build/fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Debug -DZQ_TESTS=OFF -DZQ_FUZZ=ON
  cmake --build build/fuzz -j"$jobs" --target fuzzers
}

case "${1:-}" in
  test)
    install_missing
    step "64-bit build"
    # clang compiles the sanitizer trees in about 60 % of GCC's time.
    # The fuzz programs are built here too and run among the tests, each over
    # its committed corpus and a fixed number of generated inputs, so that a
    # crash found once stays found (./build.sh fuzz fuzzes in a tree of its own).
    cmake -S . -B build/test -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=Debug -DZQ_SANITIZE=ON -DZQ_TESTS=ON -DZQ_TEST_FUZZERS=ON
    cmake --build build/test -j"$jobs"
    export ASAN_OPTIONS="verify_asan_link_order=0:detect_leaks=1:abort_on_error=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    # Many 64-bit tests wait on their peers (simulators, sandboxed servers)
    # and leave the processors idle: the 32-bit tree is built and tested
    # meanwhile at the lowest priority.
    step "64-bit tests and fuzz runs, the 32-bit build and tests in the background"
    (
      renice -n 19 -p "$BASHPID" >/dev/null
      i386_tree
      echo "== 32-bit tests"
      run_ctest build/i386
    ) >build/background.log 2>&1 &
    background=$!
    if ! run_ctest build/test; then
      kill -- "$background" 2>/dev/null || true
      exit 1
    fi
    step "the 32-bit build and tests"
    background_ok=0
    wait "$background" || background_ok=1
    cat build/background.log
    ((background_ok == 0)) || exit 1
    step "done"
    ;;
  fuzz)
    install_missing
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
    install_missing
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZQ_TESTS=OFF
    cmake --build build/release -j"$jobs" --target zqkrnl2 zqclient zqsandbox ovk1000 zqfwsim zqdevshim zqdemo
    platform/demo/run_demo.sh build/release
    ;;
  bench)
    install_missing
    cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZQ_TESTS=OFF -DZQ_BENCH=ON
    cmake --build build/bench -j"$jobs"
    for b in build/bench/bench/*_bench; do "$b"; done
    ;;
  *)
    echo "usage: $0 test|demo|bench|fuzz [SECONDS]" >&2
    exit 2
    ;;
esac
