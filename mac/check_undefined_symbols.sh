#!/bin/sh
# macOS: checks that a Node module leaves nothing to be looked up at load
# time but Node-API's own functions (napi_*, node_api_*), which the node
# process provides. Everything else must be bound to a library or framework
# at link time: `-undefined dynamic_lookup` would otherwise hide a missing
# one until the first call. Usage: sh mac/check_undefined_symbols.sh MODULE.node...
set -eu
status=0
for module in "$@"; do
  # nm -m marks symbols no linked library provides "(dynamically looked up)".
  unexpected=$(nm -m -u "$module" | grep 'dynamically looked up' |
    sed -e 's/.*external //' -e 's/ .*//' | grep -v -E '^_(napi|node_api)_' || true)
  if [ -n "$unexpected" ]; then
    echo "$module leaves these to be looked up at load time:" >&2
    printf '  %s\n' $unexpected >&2
    status=1
  fi
done
exit $status
