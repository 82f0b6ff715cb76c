#!/bin/sh
# The real program in a real window: run under xvfb-run, it starts kestrune with folders of its own and
# waits until the X server has its "Kestro" window mapped, then ends it.
set -eu
program="$1"
home=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT
HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
  XDG_RUNTIME_DIR="$home" QT_QPA_PLATFORM=xcb "$program" &
pid=$!
i=0
while [ $i -lt 300 ]; do
  if xwininfo -root -tree 2>/dev/null | grep -q '"Kestro"'; then
    xwininfo -name Kestro | grep -q "Map State: IsViewable" && { echo "window shows"; exit 0; }
  fi
  kill -0 "$pid" 2>/dev/null || { echo "kestrune ended before its window showed" >&2; exit 1; }
  sleep 0.1
  i=$((i + 1))
done
echo "no Kestro window after 30 s" >&2
exit 1
