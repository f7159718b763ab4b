#!/bin/sh
# The developer build: configures and builds everything (the product module,
# its test flavours, the C++ tests and the benchmarks) with CMake into build/.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROW_DEVELOPER=ON ${KESTROW_CMAKE_ARGS:-}
cmake --build build -j "$jobs"
