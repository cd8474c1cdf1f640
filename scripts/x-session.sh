#!/usr/bin/env bash
# Runs a command on a private virtual display (Xvfb with xcompmgr compositing it), then ends both
# servers by their process ids. Example: bash scripts/x-session.sh ./build/tools/velumor demo --seconds 5
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 command [arguments]" >&2; exit 2; }
fifo="$(mktemp -u)"
mkfifo "$fifo"
exec 3<>"$fifo"
rm -f "$fifo"
Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1024x768x24 -dpi 96 >/dev/null 2>&1 &
xvfb_pid=$!
compositor_pid=""
cleanup() {
  [ -n "$compositor_pid" ] && kill "$compositor_pid" 2>/dev/null && wait "$compositor_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
read -r -t 10 number <&3 || { echo "Xvfb did not start" >&2; exit 1; }
exec 3<&-
export DISPLAY=":$number"
# Inside a Wayland session the command would otherwise take the session's compositor.
unset WAYLAND_DISPLAY
export VELUMOR_PLATFORM=x11
xcompmgr -n >/dev/null 2>&1 &
compositor_pid=$!
for _ in $(seq 50); do
  xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done
sleep 0.3  # xcompmgr takes the compositing selection shortly after it starts
"$@"
