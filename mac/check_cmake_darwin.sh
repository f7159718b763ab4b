#!/bin/sh
# Configure-time dry runs of the macOS build on a host without the SDK: CMake
# configures the project as for Darwin (compiler checks skipped, lipo faked)
# and the script checks what the configuration decides, not a build:
# - a universal build refuses a libdeflate that lacks one architecture;
# - with one for both it configures, building objc_seam.mm as Objective-C++
#   (enabled at the top level) with ARC, for arm64 and x86_64;
# - a deployment target below 14.0 is refused.
# Usage: sh mac/check_cmake_darwin.sh (from anywhere; needs cmake and clang)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/bin"
printf '#!/bin/sh\necho "$KESTROW_FAKE_ARCHS"\n' > "$tmp/bin/lipo"
chmod +x "$tmp/bin/lipo"
: > "$tmp/libdeflate.a"
clangxx=$(command -v clang++)
clang=$(command -v clang)

configure() {
  archs="$1"; shift
  rm -rf "$tmp/build"
  KESTROW_FAKE_ARCHS="$archs" cmake -S "$root" -B "$tmp/build" -DCMAKE_SYSTEM_NAME=Darwin -DCMAKE_OSX_SYSROOT=/ \
    -DCMAKE_INSTALL_NAME_TOOL=/bin/true -DCMAKE_C_COMPILER="$clang" -DCMAKE_CXX_COMPILER="$clangxx" \
    -DCMAKE_OBJCXX_COMPILER="$clangxx" -DCMAKE_C_COMPILER_WORKS=1 -DCMAKE_CXX_COMPILER_WORKS=1 \
    -DCMAKE_OBJCXX_COMPILER_WORKS=1 -DCMAKE_C_ABI_COMPILED=1 -DCMAKE_CXX_ABI_COMPILED=1 -DCMAKE_OBJCXX_ABI_COMPILED=1 \
    -DKESTROW_LIBDEFLATE_LIBRARY="$tmp/libdeflate.a" -DKESTROW_LIBDEFLATE_INCLUDE_DIR=/usr/include \
    -DKESTROW_DEVELOPER=OFF -DKESTROW_BUILD_NODE=OFF -DKESTROW_LIPO="$tmp/bin/lipo" "$@" > "$tmp/log" 2>&1
}
fail() { echo "check_cmake_darwin: $*" >&2; cat "$tmp/log" >&2; exit 1; }

if configure "x86_64" "-DCMAKE_OSX_ARCHITECTURES=arm64;x86_64"; then
  fail "a universal build accepted a libdeflate without arm64 code"
fi
grep -q "has no arm64 code" "$tmp/log" || fail "the refusal of a one-architecture libdeflate does not say why"

configure "x86_64 arm64" "-DCMAKE_OSX_ARCHITECTURES=arm64;x86_64" || fail "a universal build with a universal libdeflate did not configure"
rules="$tmp/build/mac/CMakeFiles/kestrow_mac.dir/build.make"
flags="$tmp/build/mac/CMakeFiles/kestrow_mac.dir/flags.make"
grep -q -- "-x objective-c++ .*-fobjc-arc" "$rules" || fail "objc_seam.mm is not built as Objective-C++ with ARC"
grep -q "^OBJCXX_FLAGS = .*-arch arm64 -arch x86_64 -mmacosx-version-min=14.0" "$flags" ||
  fail "the Objective-C++ file is not built for both architectures at 14.0"

if configure "x86_64 arm64" "-DCMAKE_OSX_ARCHITECTURES=x86_64" "-DCMAKE_OSX_DEPLOYMENT_TARGET=13.0"; then
  fail "a deployment target of 13.0 was accepted"
fi
echo "check_cmake_darwin: the macOS configuration holds"
