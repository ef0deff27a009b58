#!/usr/bin/env bash
# tools/test on a small tree: the real tools/test and bench/run, the real
# cmake and ctest on a project whose tests are a few commands, a fake set-up,
# fuzzer and benchmarks; and where a refused unshare matters, a real
# end-to-end test and a real benchmark under refuse_syscalls. A passing run
# prints a line a step and the summary; what the machine lacks skips in a
# line outside CI and fails under CI=true, named in the summary; a failed
# step shows its log's last lines and path.
#
#   test_command_test.sh SOURCE_DIR REFUSE_SYSCALLS E2E_TEST BENCH_LATENCY
set -euo pipefail
src=$1 refuse=$2 e2e=$3 bench_latency=$4
bash=$(command -v bash)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
lack="cannot make a private mount namespace (unshare -m)"
lack_re="cannot make a private mount namespace \\(unshare -m\\)"

executable() {
  printf '#!%s\n%s\n' "$bash" "$2" >"$1"
  chmod +x "$1"
}

# tree TESTS [LATENCY]: a fresh tree whose CMake project has the tests TESTS
# (CMake lines), and whose latency benchmark is LATENCY (a fake by default).
tree() {
  local t=$tmp/tree
  rm -rf "$t"
  mkdir -p "$t/tools" "$t/bench" "$t/tests/fuzz/corpus" "$t/build-fuzz" "$t/build/bench"
  cp "$src/tools/test" "$t/tools/"
  cp "$src/bench/run" "$t/bench/"
  executable "$t/tools/setup" 'echo "nothing to install"'
  printf 'cmake_minimum_required(VERSION 3.25)\nproject(fake NONE)\nenable_testing()\n%s\n' \
    "$1" >"$t/CMakeLists.txt"
  echo "1 - key=a" >"$t/tests/fuzz/corpus/seed"
  # libFuzzer's progress, thousands of lines; FUZZ_FAILS makes it find a crash.
  executable "$t/build-fuzz/keymap_fuzz" 'seq 3000 | sed "s/^/#/; s/\$/ pulse cov: 1/"
    [ -z "${FUZZ_FAILS:-}" ] || { echo "==1== ERROR: libFuzzer: deadly signal"; exit 1; }'
  local b
  for b in latency throughput keymap_load idle memory storm; do
    executable "$t/build/bench/bench_$b" "printf 'row\t$b\t1\t1\t1.00\t<= 2\t(smoke)\n'"
  done
  [ -z "${2:-}" ] || ln -sf "$2" "$t/build/bench/bench_latency"
}

# Tests like those gtest_discover_tests makes.
passes='add_test(NAME passes COMMAND true)'
e2e_test="add_test(NAME e2e COMMAND $e2e --gtest_filter=Daemon_test.CommandLine)
set_tests_properties(e2e PROPERTIES SKIP_REGULAR_EXPRESSION \"\\\\[  SKIPPED \\\\]\")"
plainly='add_test(NAME fails_plainly COMMAND false)'

# check NAME STATUS LAST_LINE PATTERNS -- COMMAND...: runs the command in the
# tree; its status (a number, or "fail" for any but 0), the last line of its
# output, and grep -E patterns one a line that the output must match ("!"
# in front: must not match).
check() {
  local name=$1 want_status=$2 want_last=$3 patterns=$4
  shift 5
  local status=0
  (cd "$tmp/tree" && "$@") >"$tmp/out" 2>&1 || status=$?
  local bad=() pattern
  if [ "$want_status" = fail ]; then
    [ "$status" -ne 0 ] || bad+=("status 0, expected a failure")
  else
    [ "$status" = "$want_status" ] || bad+=("status $status, expected $want_status")
  fi
  [ "$(tail -n 1 "$tmp/out")" = "$want_last" ] || bad+=("the last line is not: $want_last")
  while IFS= read -r pattern; do
    [ -n "$pattern" ] || continue
    if [[ $pattern == !* ]]; then
      ! grep -Eq -- "${pattern#!}" "$tmp/out" || bad+=("the output matches /${pattern#!}/")
    else
      grep -Eq -- "$pattern" "$tmp/out" || bad+=("the output does not match /$pattern/")
    fi
  done <<<"$patterns"
  if [ ${#bad[@]} -gt 0 ]; then
    echo "FAIL $name:"
    printf '  %s\n' "${bad[@]}"
    sed 's/^/  out: /' "$tmp/out"
    failures=$((failures + 1))
  fi
}

# Quiet: a header, a line a step, the summary; the output in the logs.
tree "$passes"
check "nothing skipped" 0 "tools/test: every test that ran passed; no test was skipped." \
  "^set-up +[0-9]+s passed$
^configure and build \(build/\) +[0-9]+s passed$
^tests \(build/\) +[0-9]+s passed: 1 test$
^sanitizer build and tests \(build-asan/\) +[0-9]+s passed: 1 test$
^fuzzer \(build-fuzz/\) +[0-9]+s passed$
^benchmark smoke run +[0-9]+s passed$
!Configuring|pulse|nothing to install" -- env CI= tools/test
[ "$(wc -l <"$tmp/out")" -eq 8 ] || { echo "FAIL nothing skipped: not 8 lines"; failures=$((failures + 1)); }
for log in setup build tests asan fuzz bench; do
  [ -s "$tmp/tree/build/test-logs/$log.log" ] || { echo "FAIL no log $log.log"; failures=$((failures + 1)); }
done
grep -q '^#3000 pulse' "$tmp/tree/build/test-logs/fuzz.log" ||
  { echo "FAIL fuzz.log lacks the fuzzer's output"; failures=$((failures + 1)); }

# A refused unshare: outside CI the end-to-end test and the benchmark skip,
# a line a step, and the run passes; under CI=true both fail, named. Where
# the wrapper has no filter for this architecture these cases cannot run.
unsupported=""
"$refuse" unshare=EPERM -- true 2>"$tmp/refuse" || {
  [ $? -eq 77 ] || { cat "$tmp/refuse"; exit 1; }
  unsupported=$(head -n 1 "$tmp/refuse")
}
if [ -z "$unsupported" ]; then
tree "$passes
$e2e_test" "$bench_latency"
check "refused unshare outside CI" 0 \
  "tools/test: every test that ran passed; 2 tests were skipped (1 in build/, 1 in build-asan/): $lack; benchmark smoke run skipped: 1 of 6 benchmarks cannot run here (latency): the same." \
  "^tests \(build/\) +[0-9]+s passed: 2 tests, 1 skipped: $lack_re$
^benchmark smoke run +[0-9]+s skipped: 1 of 6 benchmarks cannot run here \(latency\): $lack_re$" \
  -- env CI= "$refuse" unshare=EPERM -- tools/test

tree "$passes
$e2e_test
$plainly"
check "refused unshare under CI, and a plain failure" fail \
  "tools/test: FAILED at tests (build/) (build/test-logs/tests.log): 2 tests failed (2 in build/): 1 for \"$lack\"; 1 for \"fails_plainly\"; no test was skipped." \
  "^tests \(build/\) +[0-9]+s FAILED \(status [0-9]+\); the last lines of build/test-logs/tests.log:$
^    Errors while running CTest$
!^sanitizer" -- env CI=true "$refuse" unshare=EPERM -- tools/test

tree "$passes" "$bench_latency"
check "a benchmark under CI that cannot run" fail \
  "tools/test: FAILED at benchmark smoke run (build/test-logs/bench.log): benchmark latency failed: $lack; no test was skipped." \
  "^    benchmark broken: $lack_re$" -- env CI=true "$refuse" unshare=EPERM -- tools/test
fi

# A test past its time limit fails, named as timed out; a test whose program
# is missing (as gtest_discover_tests adds for a test program not built)
# fails too, named; a skip by status gives the reason on its last line, the
# record's XML escapes undone.
tree "$passes
add_test(NAME hangs COMMAND sleep 300)
set_tests_properties(hangs PROPERTIES TIMEOUT 1)
add_test(NAME missing COMMAND missing_NOT_BUILT)
add_test(NAME lacks COMMAND sh -c \"echo 'a <tool> & \\\"its\\\" data'; exit 77\")
set_tests_properties(lacks PROPERTIES SKIP_RETURN_CODE 77)"
check "a test past its time limit, one whose program is missing" fail \
  "tools/test: FAILED at tests (build/) (build/test-logs/tests.log): 2 tests failed (2 in build/): 1 for \"hangs timed out\"; 1 for \"missing did not run: Unable to find executable: missing_NOT_BUILT\"; 1 test was skipped (1 in build/): a <tool> & \"its\" data." \
  "^tests \(build/\) +[0-9]+s FAILED \(status [0-9]+\); the last lines of build/test-logs/tests.log:$
^    [[:space:]]+[0-9]+ - hangs \(Timeout\)$
^    [[:space:]]+[0-9]+ - missing \(Not Run\)$
!^sanitizer" -- env CI= tools/test

# The summary of a run that fails before any test ran; a long log shows its
# end, not its start.
tree 'message(FATAL_ERROR "no compiler here")'
check "a failed configuration" fail \
  "tools/test: FAILED at configure and build (build/) (build/test-logs/build.log); no test ran." \
  "^    CMake Error at CMakeLists.txt:4 \(message\):$
^    +no compiler here$" -- env CI= tools/test

tree "$passes"
check "a failing fuzzer" fail \
  "tools/test: FAILED at fuzzer (build-fuzz/) (build/test-logs/fuzz.log); no test was skipped." \
  "^    #2962 pulse
^    ==1== ERROR: libFuzzer: deadly signal$
!#2961 pulse" -- env CI= FUZZ_FAILS=1 tools/test

[ "$failures" -eq 0 ] || exit 1
if [ -n "$unsupported" ]; then
  echo "the cases of a refused unshare did not run: $unsupported"
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi
echo "tools/test reports a line a step, skips what the machine lacks outside CI, and sums up every run"
