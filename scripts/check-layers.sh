#!/usr/bin/env bash
# The dependency arrows run one way: platform <- decoders, image, bridge <- control <- tools.
# Inside platform/ the window-system backends are rooms of their own: x11 and wayland include
# nothing of each other, and only they include Xlib or libwayland (tests and their fakes may).
# Fails, naming the lines, when an include breaks a rule.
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
backends="$(grep -rnE '#include [<"]platform/wayland/' platform/x11 2>/dev/null || true
            grep -rnE '#include [<"]platform/x11/' platform/wayland 2>/dev/null || true
            grep -rnE '#include [<"](X11/|wayland-|platform/x11/|platform/wayland/)' \
              --include='*.cpp' --include='*.h' --include='*.in' . 2>/dev/null |
              grep -vE '^\./(platform/x11|platform/wayland|tests|build[^/]*)/' || true)"
if [ -n "$found" ]; then
  echo "layer check: these includes reach up a layer:" >&2
  echo "$found" >&2
fi
if [ -n "$backends" ]; then
  echo "layer check: these includes cross a window-system room:" >&2
  echo "$backends" >&2
fi
[ -z "$found$backends" ] || exit 1
echo "layer check: every include points down, and the window systems keep to their rooms"
