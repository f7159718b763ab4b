#!/bin/sh
# The one way kestrow starts a private headless sway (a wlroots compositor):
# the Wayland test suites, the benchmarks and the X11 tests under Xwayland
# come here.
#
#   with-sway.sh [--xwayland] command [arguments...]
#       Starts sway on the headless backend with one 1920x1080 output
#       (HEADLESS-1) and no input devices, waits until it accepts clients,
#       runs the command with WAYLAND_DISPLAY, XDG_RUNTIME_DIR and SWAYSOCK
#       (and, with --xwayland, DISPLAY of sway's Xwayland server) set, then
#       stops sway and removes its runtime directory. The exit status is the
#       command's.
#
# sway refuses to run as root: as root, it runs as the ordinary user
# kestrow-wl (created when missing) while the command still runs as the
# caller. Each run has its own fresh 0700 runtime directory, so parallel runs
# never share a socket; sway picks its own wayland-N name and Xwayland its own
# display number.
set -eu
xwayland=false
while [ $# -gt 0 ]; do
  case "$1" in
    --xwayland) xwayland=true; shift ;;
    *) break ;;
  esac
done
if [ $# -eq 0 ]; then
  echo "usage: with-sway.sh [--xwayland] command [arguments...]" >&2
  exit 2
fi
if ! command -v sway >/dev/null 2>&1; then
  echo "with-sway: sway is not installed (Debian package sway)" >&2
  exit 1
fi
if [ "$xwayland" = true ] && ! command -v Xwayland >/dev/null 2>&1; then
  echo "with-sway: Xwayland is not installed (Debian package xwayland)" >&2
  exit 1
fi
if [ "$xwayland" = true ] && ! command -v xhost >/dev/null 2>&1; then
  echo "with-sway: xhost is not installed (Debian package x11-xserver-utils)" >&2
  exit 1
fi

runtime=$(mktemp -d "${TMPDIR:-/tmp}/kestrow-sway.XXXXXX")
chmod 0700 "$runtime"
sway_pid=""
# sway stops on SIGTERM; one that hangs on its way out is killed after 3 s.
# (An exited child stays a zombie until waited for: /proc tells the two apart.)
running() {
  state=$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null || true)
  [ -n "$state" ] && [ "$state" != Z ]
}
cleanup() {
  if [ -n "$sway_pid" ]; then
    kill "$sway_pid" 2>/dev/null || true
    tries=0
    while running "$sway_pid" && [ "$tries" -lt 60 ]; do
      sleep 0.05
      tries=$((tries + 1))
    done
    kill -KILL "$sway_pid" 2>/dev/null || true
    wait "$sway_pid" 2>/dev/null || true
  fi
  rm -rf "$runtime"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

as_user=""
if [ "$(id -u)" -eq 0 ]; then
  if ! id kestrow-wl >/dev/null 2>&1; then
    useradd --system --no-create-home --home-dir /nonexistent \
      --shell /usr/sbin/nologin kestrow-wl
  fi
  chown kestrow-wl: "$runtime"
  as_user="setpriv --reuid=$(id -u kestrow-wl) --regid=$(id -g kestrow-wl) --clear-groups"
fi

config="$runtime/config"
{
  echo "output HEADLESS-1 resolution 1920x1080 position 0 0"
  if [ "$xwayland" = true ]; then
    echo "xwayland force"
    echo "exec sh -c 'echo \"\$DISPLAY\" > $runtime/xdisplay.tmp && mv $runtime/xdisplay.tmp $runtime/xdisplay'"
  else
    echo "xwayland disable"
  fi
} >"$config"
chmod 0644 "$config"

# A clean environment for sway: nothing of the caller's session leaks in.
# shellcheck disable=SC2086
$as_user env -i PATH="$PATH" HOME="$runtime" XDG_RUNTIME_DIR="$runtime" \
  SWAYSOCK="$runtime/sway-ipc.sock" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 \
  WLR_RENDERER=pixman WLR_HEADLESS_OUTPUTS=1 \
  sway -c "$config" >"$runtime/sway.log" 2>&1 &
sway_pid=$!

# Ready when sway answers on its IPC socket (its event loop runs: a signal
# sent earlier could be lost) and its Wayland socket exists; with Xwayland,
# when the X server answers too, and the caller is let in (Xwayland admits
# only sway's user by default).
fail() {
  echo "with-sway: $1; sway's log:" >&2
  cat "$runtime/sway.log" >&2 2>/dev/null || true
  exit 1
}
socket=""
tries=0
while :; do
  kill -0 "$sway_pid" 2>/dev/null || { sway_pid=""; fail "sway exited at start"; }
  if [ -z "$socket" ]; then
    for s in "$runtime"/wayland-*; do
      case "$s" in *.lock) continue ;; esac
      [ -S "$s" ] && socket=$(basename "$s")
    done
  fi
  ready=false
  if [ -n "$socket" ] && [ -S "$runtime/sway-ipc.sock" ] &&
     swaymsg -s "$runtime/sway-ipc.sock" -t get_version >/dev/null 2>&1; then
    ready=true
    if [ "$xwayland" = true ]; then
      ready=false
      if [ -s "$runtime/xdisplay" ]; then
        xdisplay=$(cat "$runtime/xdisplay")
        # shellcheck disable=SC2086
        $as_user env DISPLAY="$xdisplay" xhost "+si:localuser:$(id -un)" >/dev/null 2>&1 &&
          ready=true
      fi
    fi
  fi
  [ "$ready" = true ] && break
  tries=$((tries + 1))
  [ "$tries" -lt 400 ] || fail "sway did not become ready within 20 s"
  sleep 0.05
done

export WAYLAND_DISPLAY="$socket"
export XDG_RUNTIME_DIR="$runtime"
export SWAYSOCK="$runtime/sway-ipc.sock"
if [ "$xwayland" = true ]; then
  export DISPLAY="$xdisplay"
else
  unset DISPLAY
fi
status=0
"$@" || status=$?
exit "$status"
