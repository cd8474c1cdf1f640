#!/usr/bin/env bash
# All set-up, the build, then the demo on its built-in default.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "demo: checking the Debian packages the build needs (installing any that are missing)..."
bash scripts/install-deps.sh
echo "demo: building the tool into ./build (the build prints its progress)..."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target velumor_tool
echo "demo: starting the demo"
# On a display the skin shows until its close button is pressed; without one it is written to a
# PNG, replacing the one an earlier run wrote.
./build/tools/velumor demo --force
