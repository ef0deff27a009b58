#!/usr/bin/env bash
# A build directory configured before the test packages were installed, as
# tools/run does on a fresh machine, must build the tests and the benchmarks
# once tools/test configures it again with the packages present.
#
#   build_dir_test.sh SOURCE_DIR CMAKE NINJA
set -euo pipefail
src=$1 cmake=$2 ninja=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

# Configures build directory $1 the way tools/run and tools/test do, with
# further cache arguments; "absent" hides GoogleTest and Google Benchmark
# as if they were not installed yet.
configure() {
  local dir=$tmp/$1 packages=$2
  shift 2
  local hide=OFF
  [ "$packages" = absent ] && hide=ON
  if ! "$cmake" -S "$src" -B "$dir" -G Ninja -DCMAKE_MAKE_PROGRAM="$ninja" \
      -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=$hide -DCMAKE_DISABLE_FIND_PACKAGE_GTest=$hide \
      "$@" >"$dir.log" 2>&1; then
    cat "$dir.log"
    echo "FAIL $1: configuring with the packages $packages failed"
    failures=$((failures + 1))
    return 1
  fi
}

# Whether build directory $1 has the build target $2.
has() { "$ninja" -C "$tmp/$1" -t query "$2" >/dev/null 2>&1; }

# expect DIR TARGET yes|no WHAT
expect() {
  local got=no
  has "$1" "$2" && got=yes
  if [ "$got" != "$3" ]; then
    echo "FAIL $1: $4 (target $2: expected $3, got $got)"
    failures=$((failures + 1))
  fi
}

# The fresh machine: tools/run configures without the packages, tools/test
# installs them and configures again.
if configure fresh absent; then
  expect fresh bench/bench_latency no "benchmarks without Google Benchmark"
  expect fresh tests/text_test no "tests without GoogleTest"
  configure fresh present &&
    expect fresh bench/bench_latency yes "benchmarks once Google Benchmark is installed" &&
    expect fresh tests/text_test yes "tests once GoogleTest is installed"
fi

# Turned off by hand, they stay off when the library appears.
configure off absent -DTRELVO_BENCH=OFF &&
  configure off present &&
  expect off bench/bench_latency no "TRELVO_BENCH=OFF given by hand"

# A build directory from before AUTO holds the failed probe as a BOOL OFF.
configure old absent -DTRELVO_BENCH:BOOL=OFF &&
  configure old present &&
  expect old bench/bench_latency yes "the probe's old result cached as a BOOL"

[ "$failures" -eq 0 ] || exit 1
echo "build directories pick up the test packages installed after them"
