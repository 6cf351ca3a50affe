#!/usr/bin/env bash
# What a host's developer does with an installed TOBRIX, as the README's
# "Use it from your program" section tells it: installs the built tree under
# a fresh prefix, writes the section's frame_host.cpp and CMakeLists.txt, runs
# its pkg-config and CMake blocks as written (its /some/prefix being the
# fresh one), and runs both hosts on a virtual camera. Also checks that the
# install wrote nothing outside the prefix and that the Python module it put
# there imports with its own copy of the libraries.
# Usage: install_test.sh BUILD_DIR README [PYTHON_DIR]
# (PYTHON_DIR: where under the prefix the module goes, when it is built.)
set -euo pipefail
build=$1
readme=$2
python_dir=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The section's fenced blocks of one language, each ended by a NUL.
section_blocks() {
  awk -v lang="$1" '
    /^## / { in_section = ($0 == "## Use it from your program") }
    in_section && $0 == "```" lang { in_block = 1; next }
    in_block && $0 == "```" { in_block = 0; printf "%c", 0; next }
    in_block { print }
  ' "$readme"
}
mapfile -d '' cpp_blocks < <(section_blocks cpp)
mapfile -d '' cmake_blocks < <(section_blocks cmake)
mapfile -d '' sh_blocks < <(section_blocks sh)
[[ ${#cpp_blocks[@]} == 1 && ${#cmake_blocks[@]} == 1 && ${#sh_blocks[@]} == 2 ]] ||
  fail "the README's section no longer has one host, one CMakeLists.txt and two command blocks"

"$CMAKE" --install "$build" --prefix "$prefix" >"$work/install.log"
while read -r path; do
  [[ $path == "$prefix"/* ]] || fail "the install wrote $path, outside the prefix"
done < <(sed -nE 's/^-- (Installing|Up-to-date): //p' "$work/install.log")

# Everything installed runs from its place without LD_LIBRARY_PATH.
libdir=$(dirname "$(find "$prefix" -name libtobrix.so -path '*/lib/*' -not -path '*/tobrix.libs/*')")
[[ -x $prefix/bin/tobrix ]] || fail "the tobrix tool is not installed"
for binary in "$prefix/bin/tobrix" "$libdir"/libtobrix{,platform,dbg,breakout}.so; do
  [[ -f $binary ]] || fail "$binary is not installed"
  if ldd "$binary" | grep -q 'not found'; then
    ldd "$binary" >&2
    fail "$binary does not find its libraries"
  fi
done

# The README's commands, run as written; only the prefix is the test's, and
# the compilers get a sanitizer build's flags.
host=$work/host
mkdir "$host"
printf '%s' "${cpp_blocks[0]}" >"$host/frame_host.cpp"
printf '%s' "${cmake_blocks[0]}" >"$host/CMakeLists.txt"
for block in "${sh_blocks[@]}"; do
  (
    cd "$host"
    c++() { "$CXX" $HOST_FLAGS "$@"; }
    cmake() {
      [[ $1 == -S ]] && set -- "$@" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
      CXX=$CXX CXXFLAGS=$HOST_FLAGS LDFLAGS=$HOST_FLAGS "$CMAKE" "$@"
    }
    set -x
    eval "${block//\/some\/prefix/$prefix}"
  ) >"$work/block.log" 2>&1 || { cat "$work/block.log" >&2; fail "a README block failed"; }
done

export TOBRIX_VIRTUAL_CAMERAS='Install Camera:160x120@30'
for program in "$host/frame_host" "$host/build/frame_host"; do
  library=$(ldd "$program" | awk '$1 ~ /^libtobrix\.so/ { print $3 }')
  [[ $(realpath "$library") == $(realpath "$libdir/libtobrix.so") ]] ||
    fail "$program runs with $library, not the installed library"
  output=$("$program") || fail "$program exited with $?"
  [[ $(head -n1 <<<"$output") == 160x120 ]] || fail "$program did not report the camera's 160x120: $output"
  frames=$(grep -c '^frame [0-9]*$' <<<"$output" || true)
  [[ $frames == 30 ]] || fail "$program took $frames frames, not 30: $output"
done

# The module under the prefix loads the libraries beside it, not the build
# tree's nor the prefix's lib folder.
if [[ -n $python_dir ]]; then
  site=$prefix/$python_dir
  module=$(find "$site" -maxdepth 1 -name 'tobrix*.so')
  [[ -n $module ]] || fail "the Python module is not installed in $site"
  library=$(ldd "$module" | awk '$1 ~ /^libtobrix\.so/ { print $3 }')
  [[ $(realpath "$library") == $(realpath "$site/tobrix.libs")/* ]] ||
    fail "the installed module loads $library, not its own copy"
  # shellcheck disable=SC2086
  loaded=$(cd "$work" && env PYTHONPATH="$site" ${PYTHON_ENVIRONMENT:-} "$PYTHON" -c \
    'import tobrix; print(tobrix.__file__); tobrix.devices()') || fail "the installed module does not import"
  [[ $(head -n1 <<<"$loaded") == "$site"/* ]] || fail "python imported $loaded, not the installed module"
fi
echo "installed tree builds and runs both hosts"
