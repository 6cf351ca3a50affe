#!/usr/bin/env bash
# Compares the demangled dynamic symbols a library defines with a list, each
# name once: GCC emits a constructor's complete and base objects as two
# symbols of one name, clang one of them.
set -euo pipefail
library=$1
expected=$2
actual=$(nm -D --defined-only "$library" | awk '{ $1=""; $2=""; sub(/^  /, ""); print }' | c++filt | sort -u)
if ! diff -u <(sort -u "$expected") <(echo "$actual"); then
  echo "exports of $library differ from $expected" >&2
  exit 1
fi
