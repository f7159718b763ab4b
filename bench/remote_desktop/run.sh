#!/bin/sh
# The GNOME benchmark: kestrow beside a floor that calls the same services
# directly, in one run under a private headless mutter. Build first
# (sh scripts/build.sh); prints the table and whether the targets are met.
# `run.sh portal`: kestrow's side through the desktop portal (the same floor).
set -eu
cd "$(dirname "$0")/../.."
if [ "${1:-}" = portal ]; then
  MUTTER_PORTAL=1 exec sh scripts/with-mutter.sh build/bench/remote_desktop/kestrow_gnome_bench portal
fi
exec sh scripts/with-mutter.sh build/bench/remote_desktop/kestrow_gnome_bench
