#!/bin/sh
# The one way kestrow starts a private headless GNOME compositor: the C++
# tests of the remote-desktop backend, the JavaScript example test and the
# benchmarks come here.
#
#   with-mutter.sh command [arguments...]
#       Runs the command inside a private session: its own D-Bus session bus
#       (dbus-run-session), PipeWire and WirePlumber, and
#       `XKB_DEFAULT_LAYOUT="${MUTTER_XKB_LAYOUT:-us}" mutter --headless --virtual-monitor 1920x1080 --wayland`, with
#       WAYLAND_DISPLAY, XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS and
#       MUTTER_PID set.
#       Everything started here is stopped afterwards, and the runtime
#       directory removed.
#
# mutter runs as an ordinary user: as root the script creates the user
# kestrow-gn when it is missing and runs the session and the command as it,
# so the command must be readable by that user. Each run has its own
# XDG_RUNTIME_DIR (PipeWire's socket lives there) and HOME, so parallel runs
# never meet (the XDG_*_HOME directories follow HOME: the portal's permission
# store and kestrow's restore token live there). MUTTER_MONITOR=WxH picks
# another monitor size, MUTTER_XKB_LAYOUT the keyboard layout mutter starts
# with ("de"; "us" when unset).
# MUTTER_PORTAL=1 also starts the desktop portal (xdg-desktop-portal with
# xdg-desktop-portal-gnome, XDG_CURRENT_DESKTOP=GNOME) on the private bus; its
# dialogs are ordinary windows of the same mutter.
set -eu
user=kestrow-gn

if [ "${1:-}" != "--inside-session" ]; then
  for tool in mutter pipewire wireplumber dbus-run-session; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "with-mutter: $tool is not installed (Debian packages mutter, pipewire, pipewire-bin, wireplumber, dbus)" >&2
      exit 1
    fi
  done
  script=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
  runtime=$(mktemp -d /tmp/kestrow-mutter.XXXXXX)
  cleanup() { rm -rf "$runtime"; }
  trap cleanup EXIT INT TERM
  mkdir -p "$runtime/home"
  if [ "$(id -u)" -eq 0 ]; then
    id "$user" >/dev/null 2>&1 ||
      useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
    chown -R "$user:" "$runtime"
    chmod 0700 "$runtime"
    status=0
    env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u XDG_STATE_HOME -u XDG_DATA_HOME \
      -u XDG_CONFIG_HOME -u XDG_CACHE_HOME XDG_RUNTIME_DIR="$runtime" HOME="$runtime/home" \
      setpriv --reuid="$user" --regid="$user" --init-groups \
      dbus-run-session -- sh "$script" --inside-session "$@" || status=$?
    exit "$status"
  fi
  chmod 0700 "$runtime"
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u XDG_STATE_HOME -u XDG_DATA_HOME \
      -u XDG_CONFIG_HOME -u XDG_CACHE_HOME XDG_RUNTIME_DIR="$runtime" HOME="$runtime/home" \
    dbus-run-session -- sh "$script" --inside-session "$@" || status=$?
  exit "$status"
fi
shift

# Inside the session bus: the services, then the command.
export GSETTINGS_BACKEND=memory
export XDG_SESSION_TYPE=wayland
log="$XDG_RUNTIME_DIR/session.log"
pipewire_pid=""
wireplumber_pid=""
locale1_pid=""
mutter_pid=""
portal_pid=""
portal_gnome_pid=""
stop_services() {
  for pid in $portal_pid $portal_gnome_pid $mutter_pid $wireplumber_pid $pipewire_pid $locale1_pid; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in $portal_pid $portal_gnome_pid $mutter_pid $wireplumber_pid $pipewire_pid $locale1_pid; do
    wait "$pid" 2>/dev/null || true
  done
}
trap stop_services EXIT INT TERM
pipewire >"$log" 2>&1 &
pipewire_pid=$!
wireplumber >>"$log" 2>&1 &
wireplumber_pid=$!
system_bus="${DBUS_SYSTEM_BUS_ADDRESS:-unix:path=/run/dbus/system_bus_socket}"
if [ -n "${MUTTER_XKB_LAYOUT:-}" ]; then
  # mutter reads its first layout from locale1 on the system bus: a stand-in
  # on this session's bus, handed to mutter alone as its system bus.
  fifo="$XDG_RUNTIME_DIR/locale1.ready"
  mkfifo "$fifo"
  /usr/bin/python3 "$(dirname "$0")/mutter-locale1.py" "$MUTTER_XKB_LAYOUT" >"$fifo" 2>>"$log" &
  locale1_pid=$!
  if [ "$(timeout 10 head -n 1 "$fifo" || true)" != ready ]; then
    echo "with-mutter: the locale1 stand-in did not start" >&2
    exit 1
  fi
  system_bus="$DBUS_SESSION_BUS_ADDRESS"
fi
DBUS_SYSTEM_BUS_ADDRESS="$system_bus" mutter --headless --virtual-monitor "${MUTTER_MONITOR:-1920x1080}" \
  --wayland --no-x11 --wayland-display kestrow-wayland >>"$log" 2>&1 &
mutter_pid=$!

ready=false
for _ in $(seq 1 200); do
  if [ -S "$XDG_RUNTIME_DIR/kestrow-wayland" ] &&
     dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
       string:org.gnome.Mutter.RemoteDesktop 2>/dev/null | grep -q 'boolean true'; then
    ready=true
    break
  fi
  if ! kill -0 "$mutter_pid" 2>/dev/null; then break; fi
  sleep 0.05
done
if [ "$ready" != true ]; then
  echo "with-mutter: mutter did not start:" >&2
  cat "$log" >&2
  exit 1
fi
# WirePlumber links screen-cast readers to mutter's streams: a reader that
# comes before its policy is running is never linked.
wireplumber_ready=false
for _ in $(seq 1 200); do
  if wpctl status 2>/dev/null | grep -q 'Video'; then
    wireplumber_ready=true
    break
  fi
  sleep 0.05
done
if [ "$wireplumber_ready" != true ]; then
  echo "with-mutter: WirePlumber did not come up:" >&2
  cat "$log" >&2
  exit 1
fi
export WAYLAND_DISPLAY=kestrow-wayland
export MUTTER_PID="$mutter_pid"  # for tests that take the compositor away
if [ "${MUTTER_PORTAL:-}" = 1 ]; then
  for tool in /usr/libexec/xdg-desktop-portal /usr/libexec/xdg-desktop-portal-gnome; do
    if [ ! -x "$tool" ]; then
      echo "with-mutter: $tool is not installed (Debian packages xdg-desktop-portal, xdg-desktop-portal-gnome)" >&2
      exit 1
    fi
  done
  export XDG_CURRENT_DESKTOP=GNOME
  # Services the portal starts through the bus get the same display.
  dbus-send --session --type=method_call --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.UpdateActivationEnvironment \
    dict:string:string:WAYLAND_DISPLAY,kestrow-wayland,XDG_CURRENT_DESKTOP,GNOME,GDK_BACKEND,wayland
  GDK_BACKEND=wayland /usr/libexec/xdg-desktop-portal-gnome >>"$log" 2>&1 &
  portal_gnome_pid=$!
  portal_ready=false
  for _ in $(seq 1 200); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
         string:org.freedesktop.impl.portal.desktop.gnome 2>/dev/null | grep -q 'boolean true'; then
      portal_ready=true
      break
    fi
    sleep 0.05
  done
  if [ "$portal_ready" = true ]; then
    portal_ready=false
    /usr/libexec/xdg-desktop-portal -r >>"$log" 2>&1 &
    portal_pid=$!
    for _ in $(seq 1 200); do
      if dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
           string:org.freedesktop.portal.Desktop 2>/dev/null | grep -q 'boolean true'; then
        portal_ready=true
        break
      fi
      sleep 0.05
    done
  fi
  if [ "$portal_ready" != true ]; then
    echo "with-mutter: the desktop portal did not start:" >&2
    cat "$log" >&2
    exit 1
  fi
fi
status=0
"$@" || status=$?
exit "$status"
