#!/bin/sh
# Runs the Linux benchmark on a private Xvfb 1920x1080x24 (scripts/with-xvfb.sh).
# KESTROW_BUILD_DIR picks the build (default build/, made by npm install);
# arguments name the parts to run (events, typing, capture, recording; all by default).
set -eu
cd "$(dirname "$0")/../.."
exec sh scripts/with-xvfb.sh node bench/linux/linux_bench.js "$@"
