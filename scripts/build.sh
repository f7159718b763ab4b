#!/bin/sh
# Configures and builds everything with CMake into build/ (run by `npm install`).
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo ${KESTROW_CMAKE_ARGS:-}
cmake --build build -j "$jobs"
