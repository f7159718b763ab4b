#!/bin/sh
# Runs the desktop benchmark (bench/linux/desktop_bench.js) on a private Xvfb.
# KESTROW_BUILD_DIR picks the build (default build/).
set -eu
cd "$(dirname "$0")/../.."
exec sh scripts/with-xvfb.sh node bench/linux/desktop_bench.js "$@"
