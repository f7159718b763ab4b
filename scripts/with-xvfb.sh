#!/bin/sh
# Runs a command with DISPLAY set to a private Xvfb, then stops that server.
# The display number is picked by Xvfb itself (-displayfd); -noreset keeps
# monitor and keymap changes alive between client connections.
set -eu
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "with-xvfb: Xvfb is not installed (Debian package xvfb)" >&2
  exit 1
fi
fifo_dir=$(mktemp -d)
mkfifo "$fifo_dir/displayfd"
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1920x1080x24 +extension RANDR \
  3>"$fifo_dir/displayfd" >"$fifo_dir/xvfb.log" 2>&1 &
xvfb_pid=$!
cleanup() {
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$fifo_dir"
}
trap cleanup EXIT INT TERM
display_number=$(timeout 20 head -n 1 "$fifo_dir/displayfd" || true)
if [ -z "$display_number" ]; then
  echo "with-xvfb: Xvfb did not start:" >&2
  cat "$fifo_dir/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$display_number"
status=0
"$@" || status=$?
exit "$status"
