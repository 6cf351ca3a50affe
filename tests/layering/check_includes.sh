#!/usr/bin/env bash
# The includes point one way: the platform and the companions include no
# library header, and the graph, its utilities and the frame buffer do not
# reach up into the library's core, its recording or its player.
# Usage: check_includes.sh SOURCE_DIR
set -euo pipefail
cd "$1"
status=0
# forbid FOLDERS... -- HEADER_FOLDERS...: no file under FOLDERS includes a
# header under HEADER_FOLDERS by its source-root path.
forbid() {
  local folders=() headers=()
  while [ "$1" != -- ]; do folders+=("$1"); shift; done
  shift
  headers=("$@")
  local pattern
  pattern="^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]($(IFS='|'; echo "${headers[*]}"))/"
  local found
  found=$(grep -rnE "$pattern" "${folders[@]}" --include='*.h' --include='*.cpp' || true)
  if [ -n "$found" ]; then
    echo "${folders[*]} must not include headers of ${headers[*]}:" >&2
    echo "$found" >&2
    status=1
  fi
}
forbid platform companions -- core frames graph graphutil avi player
forbid graph graphutil frames -- core avi player
exit $status
