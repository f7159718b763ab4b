#!/bin/sh
# Compiles the typed example against index.d.ts (no output is written).
set -eu
cd "$(dirname "$0")/../.."
exec npx --no-install tsc --noEmit -p tsconfig.json
