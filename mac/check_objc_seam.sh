#!/bin/sh
# Checks mac/objc_seam.mm: every seam function that messages the
# Objective-C frameworks opens an autorelease pool of its own, since the
# threads that call them (a session's, a stream's queue) have none.
# Usage: sh mac/check_objc_seam.sh [path to objc_seam.mm]
set -eu
file="${1:-$(dirname "$0")/objc_seam.mm}"
status=0
for name in filterForWindow filterForDisplay addScreenOutput startCapture stopCapture getShareableContent \
  Stream::create activateApplication; do
  # From the definition's first line to the closing brace at its indentation.
  # A definition's head may span lines; calls and declarations end in ";".
  body=$(awk -v name="$name" '
    !head && !inside && index($0, name "(") && !/;$/ && !/^ *\/\// { head = 1; match($0, /^ */); indent = RLENGTH }
    head && !inside { if (/\{$/) inside = 1; next }
    inside { match($0, /^ */); if (RLENGTH == indent && $0 ~ /^ *\}$/) exit; print }
  ' "$file")
  if [ -z "$body" ]; then
    echo "check_objc_seam: no definition of $name in $file" >&2
    status=1
  elif ! printf '%s\n' "$body" | grep -q '@autoreleasepool'; then
    echo "check_objc_seam: $name in $file drains no autorelease pool of its own" >&2
    status=1
  fi
done
exit $status
