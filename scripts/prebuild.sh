#!/bin/sh
# Builds the prebuilt module that the package carries (run by `npm pack`):
#   prebuilds/linux-x64/kestrow_ts_native.napi.glibc.node
# The module alone, from the same sources as every other build, against
# Node-API 8 (one module serves every Node with that version), stripped, with
# libstdc++ linked in and bound to old glibc symbol versions
# (cmake/glibc_baseline.c), so that it needs nothing newer than the baseline
# that tests/package checks: glibc 2.30 and libgcc_s from GCC 4.2. Elsewhere than on linux-x64 it builds
# nothing: the package then builds from source when it is installed.
set -eu
cd "$(dirname "$0")/.."
if [ "$(uname -s)-$(uname -m)" != "Linux-x86_64" ]; then
  echo "prebuild: only linux-x64 is prebuilt; nothing built here" >&2
  exit 0
fi
dir=build-prebuild
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 6 ] && jobs=6
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DKESTROW_DEVELOPER=OFF -DKESTROW_GLIBC_BASELINE=ON \
  -DCMAKE_MODULE_LINKER_FLAGS="-static-libstdc++" >/dev/null
cmake --build "$dir" --target kestrow_ts_native -j "$jobs" >&2
# One file: it carries both the synchronous and the promise-based surface.
rm -rf prebuilds/linux-x64
mkdir -p prebuilds/linux-x64
strip --strip-unneeded -o prebuilds/linux-x64/kestrow_ts_native.napi.glibc.node "$dir/kestrow_ts_native.node"
