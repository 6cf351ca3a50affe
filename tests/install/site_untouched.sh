#!/usr/bin/env bash
# Runs a command and fails when it changed anything in the system Python's
# site directories (a file added, removed, rewritten or touched): the test
# runs install only under temporary prefixes. Usage: site_untouched.sh COMMAND...
set -euo pipefail
mapfile -t sites < <(/usr/bin/python3 -c 'import site; print("\n".join(site.getsitepackages()))')
snapshot() {
  for site in "${sites[@]}"; do
    [ -d "$site" ] && find "$site" -maxdepth 2 -printf '%p %s %T@ %i\n'
  done | sort
}
before=$(mktemp)
after=$(mktemp)
trap 'rm -f "$before" "$after"' EXIT
snapshot >"$before"
"$@"
snapshot >"$after"
if ! diff "$before" "$after" >&2; then
  echo "FAIL: $* changed the system's Python site directories (${sites[*]})" >&2
  exit 1
fi
echo "the system's Python site directories are as they were"
