#!/usr/bin/env bash
# The dependency arrows run one way: platform <- decoders, image, bridge <- control <- tools.
# Fails, naming the lines, when a folder includes a header of a layer above it.
set -euo pipefail
cd "$(dirname "$0")/.."
above() {  # folder, then the areas it must not include
  local folder="$1"; shift
  local areas; areas="$(IFS='|'; echo "$*")"
  grep -rnE "#include [<\"](velumor/)?($areas)/" "$folder" "include/velumor/$folder" 2>/dev/null || true
}
found="$(above platform image decoders bridge control encoder dialogs tools
         for f in image decoders bridge encoder; do [ -d "$f" ] && above "$f" control tools; done
         above control tools)"
if [ -n "$found" ]; then
  echo "layer check: these includes reach up a layer:" >&2
  echo "$found" >&2
  exit 1
fi
echo "layer check: every include points down"
