#!/usr/bin/env bash
# All set-up, the build and every test suite, on a fresh Debian machine: the default build, then a
# GCC Release build and a clang build, each with warnings as errors and every test run.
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
run_configuration build-release -DCMAKE_BUILD_TYPE=Release
CC=clang CXX=clang++ run_configuration build-clang
