#!/bin/sh
# Sets up, on an x86-64 Debian machine, what the linux-arm64 module needs to
# be cross-built and run under emulation:
#   - the cross compiler and the arm64 X development packages (Debian
#     multiarch: `dpkg --add-architecture arm64`);
#   - qemu-user-static, registered with binfmt_misc, so that the kernel runs
#     any arm64 program through it (the tests start `process.execPath` as a
#     child, and npm runs the install script in one);
#   - an arm64 Node in a private root, third_party/node-arm64 (Debian's
#     nodejs:arm64 does not install beside the host's Node, so its packages
#     are downloaded and unpacked); the libraries it needs come from multiarch.
# Idempotent: what is there is kept. As root, what is missing is installed;
# otherwise the script prints what to run and fails. Every failure is loud:
# a machine that cannot emulate arm64 must not pass for one that tested it.
#
#   setup-arm64.sh         sets up, then prints the Node root on standard output
#   setup-arm64.sh build   the packages of the cross build alone
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)

fail() {
  echo "setup-arm64: $*" >&2
  exit 1
}

[ "$(uname -s)-$(uname -m)" = "Linux-x86_64" ] || fail "cross-building for arm64 is set up on x86-64 Linux only"
command -v dpkg >/dev/null 2>&1 || fail "needs Debian's dpkg and apt-get"
is_root=false
[ "$(id -u)" -eq 0 ] && is_root=true

# Cross tools and arm64 development packages (the module's build, and
# GoogleTest for the core's tests), and the arm64 runtime libraries of
# Debian's Node (libnode108's dependencies).
packages="g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user-static
  libdeflate-dev:arm64 libx11-dev:arm64 libxext-dev:arm64 libxtst-dev:arm64 libxi-dev:arm64
  libxrandr-dev:arm64 libx11-xcb-dev:arm64 libxcb-shm0-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64
  libuv1:arm64 libicu72:arm64 libssl3:arm64 libc-ares2:arm64 libbrotli1:arm64 libnghttp2-14:arm64
  zlib1g:arm64 libstdc++6:arm64"
# Debian's Node for arm64 and the JavaScript packages its built-in modules
# are loaded from (/usr/share/nodejs), unpacked into the Node root.
node_debs="nodejs:arm64 libnode108:arm64 node-acorn node-cjs-module-lexer node-undici node-busboy
  node-xtend"

missing=""
for p in $packages; do
  case "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)" in
    *"install ok installed"*) ;;
    *) missing="$missing $p" ;;
  esac
done
if [ -n "$missing" ]; then
  if ! $is_root; then
    echo "setup-arm64: these Debian packages are not installed:$missing" >&2
    echo "Install them with:" >&2
    echo "  sudo dpkg --add-architecture arm64 && sudo apt-get update && sudo apt-get install -y$missing" >&2
    exit 1
  fi
  dpkg --print-foreign-architectures | grep -qx arm64 || dpkg --add-architecture arm64
  echo "setup-arm64: installing Debian packages:$missing" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq || fail "apt-get update failed (the arm64 package lists are needed)"
  # An arm64 library must have the same version as its amd64 twin, so apt
  # may upgrade amd64 packages (libc6, libssl3, ...) along; it never removes
  # one (--no-remove): where that would be needed, the install stops here.
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends --no-remove $missing >&2 ||
    fail "apt-get could not install:$missing
(the amd64 packages of the same libraries must be upgradable to the arm64 versions without removing anything)"
fi

[ "${1:-}" = build ] && exit 0

# binfmt_misc: the kernel hands arm64 programs to qemu-aarch64-static. The
# F flag (in Debian's entry) opens the interpreter when it is registered, so
# it works in other mount namespaces too.
binfmt=/proc/sys/fs/binfmt_misc
entry=$binfmt/qemu-aarch64
if ! grep -qx enabled "$entry" 2>/dev/null; then
  $is_root || fail "arm64 programs are not registered with binfmt_misc; as root run:
  mount -t binfmt_misc binfmt_misc $binfmt   (if it is not mounted)
  grep -v '^#' /usr/lib/binfmt.d/qemu-aarch64.conf > $binfmt/register"
  [ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt" ||
    fail "could not mount binfmt_misc on $binfmt"
  conf=/usr/lib/binfmt.d/qemu-aarch64.conf
  [ -f "$conf" ] || fail "$conf is missing (Debian package qemu-user-static)"
  [ -e "$entry" ] && echo -1 > "$entry"    # a disabled or stale entry
  grep -v '^#' "$conf" > "$binfmt/register" || fail "registering $conf with binfmt_misc failed"
  grep -qx enabled "$entry" 2>/dev/null || fail "qemu-aarch64 is registered but not enabled in $entry"
fi

# The arm64 Node root, rebuilt when the packages' versions change.
node_root=$root/third_party/node-arm64
# shellcheck disable=SC2086
versions=$(apt-cache policy $node_debs 2>/dev/null | awk '/^[^ ]/ { p = $1; sub(":$", "", p) } /^  Candidate:/ { print p, $2 }')
[ "$(printf '%s\n' "$versions" | grep -vc ' (none)$')" -eq "$(echo $node_debs | wc -w)" ] ||
  fail "apt has no candidate for all of: $node_debs (run apt-get update; arm64 must be a dpkg architecture)"
if [ ! -x "$node_root/usr/bin/node" ] || [ "$(cat "$node_root/.versions" 2>/dev/null)" != "$versions" ]; then
  rm -rf "$node_root"
  debs=$(mktemp -d)
  # apt-get download writes as the _apt user where it can; the folder must let it.
  chmod 777 "$debs"
  # shellcheck disable=SC2086
  (cd "$debs" && apt-get download -qq $node_debs >&2) || { rm -rf "$debs"; fail "apt-get download of $node_debs failed"; }
  mkdir -p "$node_root"
  for deb in "$debs"/*.deb; do
    dpkg-deb -x "$deb" "$node_root" || { rm -rf "$debs" "$node_root"; fail "could not unpack $deb"; }
  done
  rm -rf "$debs"
  # QEMU_LD_PREFIX gets this root, and qemu answers an emulated program
  # with the root's copy of a folder wherever there is one: a
  # usr/lib/aarch64-linux-gnu here would hide the machine's arm64 libraries
  # (from a listing of the folder, say). libnode goes to usr/lib, where
  # node's RUNPATH ($ORIGIN/../lib) finds it.
  mv "$node_root/usr/lib/aarch64-linux-gnu/libnode.so.108" "$node_root/usr/lib/" ||
    { rm -rf "$node_root"; fail "libnode108:arm64 has no libnode.so.108"; }
  rm -rf "$node_root/usr/lib/aarch64-linux-gnu"
  printf '%s\n' "$versions" > "$node_root/.versions"
fi

# The emulated Node runs, starts an emulated child (binfmt_misc) and sees the
# machine's arm64 libraries.
check=$(QEMU_LD_PREFIX=$node_root "$node_root/usr/bin/node" -e '
  const { execFileSync } = require("node:child_process");
  const child = execFileSync(process.execPath, ["-p", "process.arch"], { encoding: "utf8" }).trim();
  const libc = require("node:fs").readdirSync("/usr/lib/aarch64-linux-gnu").includes("libc.so.6");
  console.log(`${process.arch} ${child} ${libc}`);' 2>&1) || fail "the emulated Node does not run: $check"
[ "$check" = "arm64 arm64 true" ] || fail "the emulated Node answers \"$check\", not \"arm64 arm64 true\""
echo "$node_root"
