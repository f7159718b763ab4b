#!/bin/sh
# Builds the module's test flavours with AddressSanitizer into build-node-asan/
# and runs a workload under LeakSanitizer (libasan preloaded into node).
# Leaks that are reported end the run with a non-zero status.
set -eu
cd "$(dirname "$0")/../.."
dir=build-node-asan
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DKESTROW_SANITIZE=address \
  -DKESTROW_BUILD_TESTS=OFF -DKESTROW_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$(nproc 2>/dev/null || echo 2)" --target kestrow_ts_native_fake kestrow_fake_control
if cmake --build "$dir" --target help | grep -q kestrow_ts_native_standin; then
  cmake --build "$dir" -j "$(nproc 2>/dev/null || echo 2)" --target kestrow_ts_native_standin kestrow_standin_control
fi
asan=$(gcc -print-file-name=libasan.so)
for flavour in fake standin; do
  if [ "$flavour" = standin ] && [ ! -f "$dir/standin/kestrow_ts_native.node" ]; then
    echo "standin flavour not built; skipped"
    continue
  fi
  KESTROW_BUILD_DIR=$dir LD_PRELOAD=$asan ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
    LSAN_OPTIONS="suppressions=$(pwd)/bench/js/lsan.supp:print_suppressions=0" \
    node --expose-gc bench/js/leak_check.js --flavour=$flavour
done
