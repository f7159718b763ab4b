#!/bin/sh
# Runs the Wayland benchmark under a private headless sway (scripts/with-sway.sh).
# KESTROW_BUILD_DIR picks the build (default build/).
set -eu
cd "$(dirname "$0")/../.."
exec sh scripts/with-sway.sh node bench/wayland/wayland_bench.js "$@"
