#!/bin/sh
# macOS: makes sure what the build needs is present. libdeflate must carry
# code for both arm64 and x86_64 (the module is universal), and Homebrew's
# bottle carries its own machine's only: its source, fetched by Homebrew's
# own client, is built here for both, into third_party/libdeflate-universal
# (which the top-level CMakeLists.txt searches first). Needs Xcode's command
# line tools, CMake and Homebrew; idempotent.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
dest="$root/third_party/libdeflate-universal"

for tool in cmake xcrun lipo; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "kestrow's macOS build needs $tool (Xcode's command line tools: xcode-select --install; CMake: brew install cmake)" >&2
    exit 1
  fi
done

if [ -f "$dest/lib/libdeflate.a" ] &&
  lipo "$dest/lib/libdeflate.a" -verify_arch arm64 x86_64 2>/dev/null; then
  exit 0
fi

if ! command -v brew >/dev/null 2>&1; then
  echo "kestrow's macOS build needs libdeflate's source; without Homebrew, build libdeflate with" >&2
  echo "  -DCMAKE_OSX_ARCHITECTURES='arm64;x86_64' -DCMAKE_OSX_DEPLOYMENT_TARGET=14.0 into $dest" >&2
  exit 1
fi

# Downloads the source archive the formula names (nothing is installed).
brew fetch --build-from-source --formula libdeflate >/dev/null
archive=$(brew --cache --build-from-source --formula libdeflate)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
tar -xzf "$archive" -C "$tmp"
src=$(find "$tmp" -maxdepth 2 -name CMakeLists.txt -exec dirname {} \; | head -n 1)
cmake -S "$src" -B "$tmp/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_OSX_ARCHITECTURES="arm64;x86_64" \
  -DCMAKE_OSX_DEPLOYMENT_TARGET=14.0 -DCMAKE_INSTALL_PREFIX="$dest" -DCMAKE_INSTALL_LIBDIR=lib \
  -DLIBDEFLATE_BUILD_SHARED_LIB=OFF -DLIBDEFLATE_BUILD_GZIP=OFF >/dev/null
cmake --build "$tmp/build" -j "$(sysctl -n hw.ncpu)" >/dev/null
cmake --install "$tmp/build" >/dev/null
lipo "$dest/lib/libdeflate.a" -verify_arch arm64 x86_64
echo "libdeflate for arm64 and x86_64 in $dest"
