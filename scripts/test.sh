#!/bin/sh
# The test command: sets up what is missing, builds, and runs every suite:
# the C++ tests (CTest, X11 tests under a private Xvfb), the JavaScript
# tests, the TypeScript check, then the C++ tests again under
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

if [ -f tests/js/typecheck.sh ]; then
  step "TypeScript check"
  sh tests/js/typecheck.sh
fi

sanitizer_build() {
  dir="$1"; sanitizers="$2"; shift 2
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DKESTROW_SANITIZE="$sanitizers" \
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
