#!/bin/sh
# Makes a real 1920x1080 screenshot (openbox, terminals with text, a clock and
# a logo on a private Xvfb) as raw RGBA, then runs the PNG benchmarks on it
# and on the synthetic one. Needs xterm and x11-apps; run after a build.
set -eu
cd "$(dirname "$0")/../.."
shot=$(mktemp --suffix=.rgba)
trap 'rm -f "$shot"' EXIT
sh scripts/with-xvfb.sh sh -c '
  openbox >/dev/null 2>&1 &
  sleep 0.5
  xterm -geometry 120x40+50+50 -e sh -c "ls -la /usr/bin | head -60; sleep 30" >/dev/null 2>&1 &
  xterm -bg white -fg black -geometry 100x30+700+400 -e sh -c "cat /etc/os-release; ls -l /etc | head -30; sleep 30" >/dev/null 2>&1 &
  xclock -geometry 300x300+1200+100 >/dev/null 2>&1 &
  xlogo -geometry 400x400+1000+500 >/dev/null 2>&1 &
  sleep 2
  node -e "
    const { createSession } = require(\"./index.js\");
    const s = createSession();
    require(\"fs\").writeFileSync(process.argv[1], s.captureRegion(0, 0, 1920, 1080).toBuffer());
    s.dispose();" "$0"
' "$shot"
KESTROW_BENCH_SCREENSHOT="$shot" build/bench/core/kestrow_core_bench --benchmark_filter=Png "$@"
