#!/bin/sh
# The README's demo: sets up what is missing (Debian packages, npm packages,
# the build), then runs examples/demo.js; without DISPLAY it starts a private
# Xvfb through scripts/with-xvfb.sh.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup-deps.sh
if [ ! -f build/kestrow_ts_native.node ] || [ ! -x build/kestrow_demo_window ]; then
  if [ -f package-lock.json ]; then
    npm ci --no-audit --no-fund
  else
    npm install --no-audit --no-fund
  fi
fi
exec node examples/demo.js "$@"
