#!/bin/sh
# The real program in a real window: run under xvfb-run, it starts kestrune in a world of its own (home, XDG
# folders, runtime folder, temporary folder), waits until the X server has its "Kestro" window mapped, then
# starts it a second time in the same world with a link: that start must hand the link over and end cleanly
# (under the sanitizers, a leak would end it with another status), and the first must go on.
set -eu
program="$1"
home=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT
mkdir -m 700 "$home/runtime" "$home/tmp"
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
  XDG_RUNTIME_DIR="$home/runtime" TMPDIR="$home/tmp" QT_QPA_PLATFORM=xcb
"$program" &
pid=$!
i=0
shown=0
while [ $i -lt 300 ]; do
  if xwininfo -root -tree 2>/dev/null | grep -q '"Kestro"'; then
    xwininfo -name Kestro | grep -q "Map State: IsViewable" && { echo "window shows"; shown=1; break; }
  fi
  kill -0 "$pid" 2>/dev/null || { echo "kestrune ended before its window showed" >&2; exit 1; }
  sleep 0.1
  i=$((i + 1))
done
[ "$shown" = 1 ] || { echo "no Kestro window after 30 s" >&2; exit 1; }
[ -S "$home/runtime/kestrune-instance" ] || { echo "no single-instance socket in the runtime folder" >&2; exit 1; }
if ! timeout 30 "$program" "kestrune://connect?code=ABC123" >"$home/second.log" 2>&1; then
  echo "the second start did not end cleanly:" >&2
  cat "$home/second.log" >&2
  exit 1
fi
kill -0 "$pid" 2>/dev/null || { echo "the first start ended when the second handed over" >&2; exit 1; }
echo "second start handed over"
