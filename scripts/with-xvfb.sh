#!/bin/sh
# The one way kestrow starts a private Xvfb: the test suites, the C++ test
# fixture, the JavaScript test helper, the benchmarks and the demo all come
# here.
#
#   with-xvfb.sh [--screen WxHxD] command [arguments...]
#       Runs the command with DISPLAY set to a private Xvfb, then stops it.
#   with-xvfb.sh --server [--screen WxHxD] [Xvfb arguments...]
#       Becomes the Xvfb (the caller's child process id is the server's, to
#       stop it by) and writes its display number as the first line on
#       standard output. Extra arguments go to Xvfb ("-extension XTEST").
#
# The display number is picked by Xvfb itself (-displayfd), so parallel runs
# never collide; -noreset keeps monitor and keymap changes alive between
# client connections. The default screen is 1920x1080x24.
set -eu
screen=1920x1080x24
server=false
while [ $# -gt 0 ]; do
  case "$1" in
    --server) server=true; shift ;;
    --screen) screen="$2"; shift 2 ;;
    *) break ;;
  esac
done
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "with-xvfb: Xvfb is not installed (Debian package xvfb)" >&2
  exit 1
fi

# Descriptor 3 receives the display number; the server's own chatter goes to
# the log (or nowhere).
become_xvfb() {
  log="$1"; shift
  exec Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 "$screen" "$@" >"$log" 2>&1
}

if [ "$server" = true ]; then
  become_xvfb /dev/null "$@" 3>&1
fi

fifo_dir=$(mktemp -d)
mkfifo "$fifo_dir/displayfd"
( become_xvfb "$fifo_dir/xvfb.log" ) 3>"$fifo_dir/displayfd" &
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
# Sessions created here go to this server, not to a Wayland desktop around it.
unset WAYLAND_DISPLAY
status=0
"$@" || status=$?
exit "$status"
