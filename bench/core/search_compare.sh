#!/bin/sh
# kestrow's image search beside OpenCV's matchTemplate (TM_CCOEFF_NORMED), a
# peer of measurement only: Debian's python3-opencv, run as a program on the
# same PNG files; nothing of it is built in or linked. Needs the developer
# build (build/bench/core/kestrow_search_compare) and python3-opencv, which
# the project does not install: apt-get install python3-opencv.
set -eu
cd "$(dirname "$0")/../.."
python=/usr/bin/python3
if ! "$python" -c 'import cv2' 2>/dev/null; then
  echo "the comparison needs Debian's python3-opencv: apt-get install -y python3-opencv" >&2
  exit 1
fi
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
build/bench/core/kestrow_search_compare "$folder" > "$folder/kestrow.txt"
cases=$(cut -d' ' -f1 "$folder/kestrow.txt")
# shellcheck disable=SC2086
"$python" bench/core/search_peer.py "$folder" $cases > "$folder/peer.txt"
echo "confidence 0.9 find of a 64x64 needle in 1920x1080 (median ms; best match)"
while read -r name one all x y confidence; do
  echo "$name: kestrow one thread $one ms, all threads $all ms, at $x,$y ($confidence)"
  grep "^$name " "$folder/peer.txt" | while read -r _ form ms px py score; do
    ratio=$(awk -v a="$ms" -v b="$one" 'BEGIN { printf "%.1f", a / b }')
    same=different; [ "$px,$py" = "$x,$y" ] && same=same
    echo "  OpenCV $form, one thread: $ms ms, at $px,$py ($score): kestrow ${ratio}x faster, $same best match"
  done
done < "$folder/kestrow.txt"
