#!/usr/bin/env bash
# All set-up, the build, then the demo on its built-in default.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build >/dev/null
# On a display the skin shows until its close button is pressed; without one it is written to a PNG.
./build/tools/velumor demo
