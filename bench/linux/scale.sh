#!/bin/sh
# Runs the Linux scale benchmark on a private Xvfb 1920x1080x24
# (scripts/with-xvfb.sh). KESTROW_BUILD_DIR picks the build (default build/);
# arguments name the parts to run (typing, capture, recording; all by default).
set -eu
cd "$(dirname "$0")/../.."
exec sh scripts/with-xvfb.sh node --expose-gc bench/linux/scale_bench.js "$@"
