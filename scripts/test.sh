#!/usr/bin/env bash
# All set-up, the build and every test suite, on a fresh Debian machine; then the sanitizer
# builds, a GCC Release build and a clang build with their tests, each with warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
run_configuration() {  # build folder, then extra CMake arguments
  local build_dir="$1"; shift
  echo "== $build_dir"
  bash scripts/build.sh "$build_dir" -DVELUMOR_WARNINGS_AS_ERRORS=ON "$@"
  ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"
}
run_configuration build
# Each test program once more as one process, as CTest never runs them: state left by one test
# (a display looked for before any existed) must not break the next. The tests start their own
# X servers.
for program in build/tests/velumor_*_tests; do
  echo "== $program (whole)"
  env -u DISPLAY "$program" --gtest_brief=1
done
# Distinct objects on distinct threads under the thread sanitizer. ASLR off: the sanitizer's
# memory layout clashes with high mmap randomisation on some kernels.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELUMOR_SANITIZE_THREADS=ON \
  -DVELUMOR_BUILD_EXAMPLES=OFF
cmake --build build-tsan -j "$(nproc)" --target velumor_threads_tests
TSAN_OPTIONS="halt_on_error=1 exitcode=66" setarch "$(uname -m)" -R build-tsan/tests/velumor_threads_tests
# Every test program under the address and undefined-behaviour sanitizers (without the
# allocation-counting limits suite and the install check, which the build leaves out). The
# programs the tests start (the tool, the examples) inherit the options.
LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp print_suppressions=0" \
  UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1" \
  run_configuration build-asan -DVELUMOR_SANITIZE_ADDRESS=ON
run_configuration build-release -DCMAKE_BUILD_TYPE=Release
CC=clang CXX=clang++ run_configuration build-clang
