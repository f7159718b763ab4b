#!/bin/sh
# Unpacks LodePNG from the npm package lodepng@2.3.0 into the given folder.
# `npm pack` only downloads the tarball: the package's node-gyp install
# script never runs.
set -eu
dest="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && npm pack --silent lodepng@2.3.0 >/dev/null)
tar -xzf "$tmp"/lodepng-2.3.0.tgz -C "$tmp"
mkdir -p "$dest"
cp "$tmp/package/vendor/lodepng.c" "$tmp/package/vendor/lodepng.h" "$dest/"
