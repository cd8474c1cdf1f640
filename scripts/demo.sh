#!/usr/bin/env bash
# All set-up, the build, then the demo on its built-in default.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "demo: checking the Debian packages the build needs (installing any that are missing)..."
bash scripts/install-deps.sh
echo "demo: building into ./build (the build prints its progress)..."
bash scripts/build.sh build
echo "demo: starting the demo"
# On a display the skin shows until its close button is pressed; without one it is written to a
# PNG, replacing the one an earlier run wrote.
./build/tools/velumor demo --force
