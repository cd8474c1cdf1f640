#!/usr/bin/env bash
# All set-up, the build, then the demo on its built-in default.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build >/dev/null
./build/tools/velumor caps
