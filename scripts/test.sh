#!/usr/bin/env bash
# All set-up, the build and every test suite, on a fresh Debian machine; then the sanitizer
# builds, a GCC Release build and a clang build with their tests, each with warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The counts over every configuration, for the one summary line at the end. A failing test does
# not stop the run (the other configurations still report); the exit status says whether any did.
passed=0
failed=0
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
count_ctest() {  # a ctest log
  local line
  line="$(grep -E '[0-9]+ tests failed out of [0-9]+' "$1" | tail -n1 || true)"
  [ -n "$line" ] || { failed=$((failed + 1)); return; }
  local bad total
  bad="$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")"
  total="$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")"
  passed=$((passed + total - bad))
  failed=$((failed + bad))
}
count_gtest() {  # a GoogleTest program's log and its exit status
  local ran
  ran="$(grep -Eo '^\[  PASSED  \] [0-9]+' "$1" | grep -Eo '[0-9]+$' | tail -n1 || true)"
  passed=$((passed + ${ran:-0}))
  if [ "$2" -ne 0 ]; then
    local bad
    bad="$(grep -Eo '^\[  FAILED  \] [0-9]+ test' "$1" | grep -Eo '[0-9]+' | tail -n1 || true)"
    failed=$((failed + ${bad:-1}))
    cat "$1"
  fi
}
run_configuration() {  # build folder, then extra CMake arguments
  local build_dir="$1"; shift
  echo "== $build_dir"
  bash scripts/build.sh "$build_dir" -DVELUMOR_WARNINGS_AS_ERRORS=ON "$@"
  # Failing tests show their output; passing ones (and the noise they provoke on purpose) do not.
  ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" >"$logs/ctest" 2>&1 || true
  grep -vE '^ *(Start +[0-9]+:|[0-9]+/[0-9]+ Test +#[0-9]+: .* +Passed +)' "$logs/ctest" || true
  count_ctest "$logs/ctest"
}
run_configuration build
# Each test program once more as one process, as CTest never runs them: state left by one test
# (a display looked for before any existed) must not break the next. The tests start their own
# X servers.
for program in build/tests/velumor_*_tests; do
  echo "== $program (whole)"
  status=0
  env -u DISPLAY "$program" --gtest_brief=1 >"$logs/whole" 2>&1 || status=$?
  count_gtest "$logs/whole" "$status"
done
# Distinct objects on distinct threads under the thread sanitizer. ASLR off: the sanitizer's
# memory layout clashes with high mmap randomisation on some kernels.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELUMOR_SANITIZE_THREADS=ON \
  -DVELUMOR_BUILD_EXAMPLES=OFF
cmake --build build-tsan -j "$(nproc)" --target velumor_threads_tests
status=0
TSAN_OPTIONS="halt_on_error=1 exitcode=66" setarch "$(uname -m)" -R build-tsan/tests/velumor_threads_tests \
  --gtest_brief=1 >"$logs/tsan" 2>&1 || status=$?
count_gtest "$logs/tsan" "$status"
# Every test program under the address and undefined-behaviour sanitizers (without the
# allocation-counting limits suite and the install check, which the build leaves out). The
# programs the tests start (the tool, the examples) inherit the options.
LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp print_suppressions=0" \
  UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1" \
  run_configuration build-asan -DVELUMOR_SANITIZE_ADDRESS=ON
run_configuration build-release -DCMAKE_BUILD_TYPE=Release
CC=clang CXX=clang++ run_configuration build-clang
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
