#!/bin/sh
# Builds the prebuilt modules that the package carries (run by `npm pack`):
#   prebuilds/linux-x64/kestrow_ts_native.napi.glibc.node
#   prebuilds/linux-arm64/kestrow_ts_native.napi.glibc.node (cross-built)
# The module alone, from the same sources as every other build, against
# Node-API 8 (one module serves every Node with that version), stripped, with
# libstdc++ linked in and bound to old glibc symbol versions
# (KESTROW_GLIBC_BASELINE, cmake/glibc_baseline.c), so that it needs nothing newer than the baseline
# that tests/package checks: glibc 2.30 and libgcc_s from GCC 4.2. Elsewhere
# than on linux-x64 it builds nothing: the package then builds from source
# when it is installed on a platform it has no module for.
#
# The arm64 module is cross-built with cmake/toolchain-aarch64.cmake; the
# cross compiler and arm64 libraries come from scripts/setup-arm64.sh, which
# this script runs (as root it installs them; otherwise it fails and names
# them).
#
#   prebuild.sh [x64|arm64 ...]     the architectures named (default: both,
#                                   or those in KESTROW_PREBUILD_ARCHS)
set -eu
cd "$(dirname "$0")/.."
if [ "$(uname -s)-$(uname -m)" != "Linux-x86_64" ]; then
  echo "prebuild: only linux-x64 and linux-arm64 are prebuilt, on linux-x64; nothing built here" >&2
  exit 0
fi
# The product modules, each as target:file in prebuilds/<platform>/ (one
# file carries both the synchronous and the promise-based surface).
products="kestrow_ts_native:kestrow_ts_native.napi.glibc.node"
archs=${*:-${KESTROW_PREBUILD_ARCHS:-x64 arm64}}
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 6 ] && jobs=6

for arch in $archs; do
  case "$arch" in
    x64)
      dir=build-prebuild
      strip=strip
      cross=""
      ;;
    arm64)
      sh scripts/setup-arm64.sh build
      # The test command builds the arm64 tests in the same folder, on the
      # same objects.
      dir=build-arm64
      strip=aarch64-linux-gnu-strip
      cross="-DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake"
      ;;
    *) echo "prebuild: unknown architecture $arch (x64, arm64)" >&2; exit 1 ;;
  esac
  # shellcheck disable=SC2086
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DKESTROW_DEVELOPER=OFF -DKESTROW_GLIBC_BASELINE=ON $cross >/dev/null
  targets=""
  for product in $products; do targets="$targets ${product%%:*}"; done
  # shellcheck disable=SC2086
  cmake --build "$dir" --target $targets -j "$jobs" >&2
  rm -rf "prebuilds/linux-$arch"
  for product in $products; do
    out="prebuilds/linux-$arch/${product#*:}"
    mkdir -p "$(dirname "$out")"
    "$strip" --strip-unneeded -o "$out" "$dir/${product%%:*}.node"
  done
done
