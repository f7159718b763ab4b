#!/bin/sh
# The test command: sets up what is missing, builds, and runs every suite:
# the C++ tests (CTest, X11 tests under a private Xvfb), the JavaScript
# tests, the package, the same for linux-arm64 under emulation (qemu), the
# TypeScript check, then the C++ tests again under
# AddressSanitizer+UndefinedBehaviorSanitizer, the Node module's test
# flavours under LeakSanitizer, and the threaded C++ tests under
# ThreadSanitizer. Fails on the first failing suite.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)

started=$(date +%s)
# Each step's heading says how long the command has run so far.
step() { printf '\n==== %s (at %ss) ====\n' "$*" "$(( $(date +%s) - started ))"; }

step "Debian packages"
sh scripts/setup-deps.sh

step "The arm64 cross build and its emulation"
# The cross compiler and arm64 libraries, qemu, and an arm64 Node
# (scripts/setup-arm64.sh fails loudly where this machine cannot emulate).
arm64_node_root=$(sh scripts/setup-arm64.sh)

step "The macOS backend's Objective-C++ seam and CMake configuration (without the SDK)"
# In the macOS runtime model, against the declarations in macstub/objc/.
clang++ -std=c++20 -fsyntax-only -fobjc-runtime=macosx-14.0 -fobjc-arc -fblocks -Wall -Wextra -Werror \
  -I macstub/objc -I . mac/objc_seam.mm
# Every seam function that messages the frameworks drains an autorelease
# pool of its own: the threads that call them have none.
sh mac/check_objc_seam.sh mac/objc_seam.mm
# The macOS CMake configuration, as far as a dry run without the SDK goes.
sh mac/check_cmake_darwin.sh

step "npm dependencies and the developer build"
if [ -f package-lock.json ]; then
  npm ci --ignore-scripts --no-audit --no-fund
else
  npm install --ignore-scripts --no-audit --no-fund
fi
# On CI nobody steps through the developer build in a debugger: it gets line
# tables only (backtraces keep file and line; the code is the same), which
# takes a fifth off its compile. A developer's own build/ keeps full
# debug information.
if [ "${CI:-}" = true ] && [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
fi
sh scripts/build.sh
# macOS's linker refuses a shared library that leaves the symbols of its
# static dependencies undefined, where Linux's lets it through: the fake
# flavour's library must carry libdeflate itself.
if nm -u build/tests/js/native/libkestrow_fakeplatform.so | grep -q ' libdeflate_'; then
  echo "build/tests/js/native/libkestrow_fakeplatform.so leaves libdeflate undefined" >&2
  exit 1
fi

step "C++ tests"
sh scripts/with-xvfb.sh ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600

step "JavaScript tests"
# One file at a time: the X11 tests share one server and its input focus.
serial=""
node --test-concurrency=1 -e 0 2>/dev/null && serial="--test-concurrency=1"
# shellcheck disable=SC2086
sh scripts/with-xvfb.sh node --expose-gc --test $serial tests/js/*.test.js

step "Wayland tests (headless sway)"
sh scripts/with-sway.sh node --test $serial tests/wayland/*.test.js

step "The package: packed, installed from its prebuild and from source"
# shellcheck disable=SC2086
sh scripts/with-xvfb.sh node --test $serial tests/package/*.test.js

step "linux-arm64 under emulation: the core's tests, the JavaScript tests and the package"
# The prebuilt arm64 module's build folder (scripts/prebuild.sh, run by the
# package's npm pack above) gets the fake flavour of the module and the
# core's tests, on the same objects. They run under qemu, in an arm64 Node,
# against the native Xvfb and observer window; the package test installs the
# arm64 prebuild. The JavaScript files run side by side (each X11 one starts
# its own server): an emulated Node takes seconds to start. The macOS
# stand-in's flavour is not built for arm64 (its tests say so and skip): it
# ships on no Linux, and its native run tests it.
cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DKESTROW_DEVELOPER=OFF -DKESTROW_GLIBC_BASELINE=ON -DKESTROW_BUILD_TESTS=ON -DKESTROW_BUILD_TEST_FLAVOURS=ON \
  -DKESTROW_BUILD_BENCH=OFF >/dev/null
cmake --build build-arm64 -j "$jobs" --target kestrow_ts_native kestrow_ts_native_fake kestrow_fake_control \
  kestrow_refuse_threads kestrow_core_tests kestrow_core_threaded_tests
ln -sf "$root/build/kestrow_observer" build-arm64/kestrow_observer
mkdir -p build-arm64/bin
ln -sf "$arm64_node_root/usr/bin/node" build-arm64/bin/node
arm64() {
  QEMU_LD_PREFIX="$arm64_node_root" PATH="$root/build-arm64/bin:$PATH" KESTROW_BUILD_DIR=build-arm64 "$@"
}
# A module that does not load makes its tests skip: here that is a failure.
arm64 node -e '
  const path = require("node:path");
  if (process.arch !== "arm64") throw new Error(`node is ${process.arch} here`);
  for (const m of ["kestrow_ts_native", "fake/kestrow_ts_native", "fake/kestrow_fake_control"]) {
    require(path.resolve("build-arm64", `${m}.node`));
  }'
ctest --test-dir build-arm64 -R '^core\.' --output-on-failure -j "$jobs" --timeout 600
side_by_side=$jobs
[ "$side_by_side" -gt 4 ] && side_by_side=4
# Every suite of the module's own code runs here. Left to the native run: the
# suites whose subject is what other programs make of the input (GTK, Qt and
# xterm, a window manager, Xwayland, GNOME) and the docs' snippets; what they
# check of the module is the same code, and under emulation on two cores
# their waits on real applications would measure qemu. So do two suites that
# time the event loop or race a server's loss (misuse: a replay's preparation
# against a timer; recording: a start just after the server went away).
arm64_suites=$(ls tests/js/*.test.js | grep -v -e linux_toolkits -e linux_desktop -e linux_xwayland \
  -e gnome_example -e docs_snippets -e api_misuse -e linux_recording)
# shellcheck disable=SC2086
arm64 sh scripts/with-xvfb.sh node --expose-gc --test --test-concurrency="$side_by_side" $arm64_suites
# shellcheck disable=SC2086
arm64 sh scripts/with-xvfb.sh node --test $serial tests/package/*.test.js

if [ -f tests/js/typecheck.sh ]; then
  step "TypeScript check"
  sh tests/js/typecheck.sh
fi

# Line tables are all the sanitizers' reports use of the debug information
# (file and line in each frame).
sanitizer_build() {
  dir="$1"; sanitizers="$2"; shift 2
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DKESTROW_SANITIZE="$sanitizers" \
    -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
    -DKESTROW_DEVELOPER=ON -DKESTROW_BUILD_NODE=OFF -DKESTROW_BUILD_BENCH=OFF >/dev/null
  cmake --build "$dir" -j "$jobs" "$@"
}

step "C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
sanitizer_build build-asan address,undefined
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0" \
  sh scripts/with-xvfb.sh ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 900

step "Node module test flavours under LeakSanitizer"
sh bench/js/leak_check.sh

step "Threaded C++ tests under ThreadSanitizer"
sanitizer_build build-tsan thread --target kestrow_threaded_tests
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp" \
  sh scripts/with-xvfb.sh ctest --test-dir build-tsan -L threaded --output-on-failure -j "$jobs" --timeout 900

step "all suites passed"
