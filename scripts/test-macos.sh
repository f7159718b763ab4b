#!/bin/sh
# What a maintainer with a Mac runs (macOS 14 or later, Xcode's command line
# tools, CMake, Node.js, Homebrew; brew install googletest google-benchmark
# for the developer build's tests and benchmarks):
#   sh scripts/test-macos.sh            build, tests, then the live checks
#   sh scripts/test-macos.sh --no-live  build and tests only (what CI runs)
#   sh scripts/test-macos.sh --live NAME...  only these live checks
# The live checks drive the real desktop: they type into TextEdit, move and
# click the pointer, open a Finder window and switch applications. They need
# Accessibility, Input Monitoring and Screen Recording granted to the
# terminal that runs them (System Settings > Privacy & Security), and ask
# once for the terminal to control TextEdit, Finder and System Events.
# Leave the Mac alone while they run; one asks you to switch the input
# source. Fails on the first failing step; the live checks all run and are
# summed up at the end.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
live=yes
only=""
case "${1:-}" in
  --no-live) live=no ;;
  --live) shift; only="$*" ;;
  "") ;;
  *) echo "usage: sh scripts/test-macos.sh [--no-live | --live NAME...]" >&2; exit 2 ;;
esac

step() { printf '\n==== %s ====\n' "$*"; }

if [ "$(uname -s)" != "Darwin" ]; then
  echo "scripts/test-macos.sh runs on macOS; elsewhere run sh scripts/test.sh" >&2
  exit 2
fi

if [ -z "$only" ]; then
  step "Dependencies (a libdeflate for arm64 and x86_64)"
  sh scripts/setup-deps-macos.sh

  step "npm dependencies and the build (universal: arm64 and x86_64)"
  if [ -f package-lock.json ]; then
    npm ci --ignore-scripts --no-audit --no-fund
  else
    npm install --ignore-scripts --no-audit --no-fund
  fi
  sh scripts/build.sh

  step "The modules: both architectures, nothing but Node-API left to load time"
  for module in build/*.node; do
    lipo "$module" -verify_arch arm64 x86_64
  done
  sh mac/check_undefined_symbols.sh build/*.node
  node -e "require('./build/kestrow_ts_native.node'); console.log('the module loads')"

  step "C++ tests"
  ctest --test-dir build --output-on-failure -j "$(sysctl -n hw.ncpu)" --timeout 600

  step "JavaScript tests (the flavours this platform builds; the rest skip)"
  serial=""
  node --test-concurrency=1 -e 0 2>/dev/null && serial="--test-concurrency=1"
  # shellcheck disable=SC2086
  node --expose-gc --test $serial tests/js/*.test.js

  step "TypeScript check"
  sh tests/js/typecheck.sh
fi

[ "$live" = yes ] || { step "no live checks (--no-live)"; exit 0; }

step "Live checks (granted permissions needed; leave the Mac alone)"
names=${only:-$(node tests/mac/live/checks.js)}
failed=""
for name in $names; do
  # Each in a fresh process: some check what the first call of a process does.
  node tests/mac/live/checks.js "$name" || failed="$failed $name"
done
if [ -n "$failed" ]; then
  echo "live checks failed:$failed" >&2
  exit 1
fi
step "all passed"
