#!/usr/bin/env bash
# What a host's developer does with an installed TOBRIX: installs the built
# tree under a fresh prefix, builds the frame host against it through
# pkg-config and through find_package(tobrix), and runs both on a virtual
# camera. Usage: install_test.sh BUILD_DIR HOST_SOURCE_DIR
set -euo pipefail
build=$1
host=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

"$CMAKE" --install "$build" --prefix "$prefix" >/dev/null

# Everything installed runs from its place without LD_LIBRARY_PATH.
pc=$(find "$prefix" -name tobrix.pc)
[[ -n $pc ]] || fail "no tobrix.pc installed"
export PKG_CONFIG_PATH=$(dirname "$pc")
libdir=$(pkg-config --variable=libdir tobrix)
[[ -x $prefix/bin/tobrix ]] || fail "the tobrix tool is not installed"
for binary in "$prefix/bin/tobrix" "$libdir"/libtobrix{,platform,dbg,breakout}.so; do
  [[ -f $binary ]] || fail "$binary is not installed"
  if ldd "$binary" | grep -q 'not found'; then
    ldd "$binary" >&2
    fail "$binary does not find its libraries"
  fi
done

# The hosts must see the installed headers only, never the source tree.
cp "$host/frame_host.cpp" "$host/CMakeLists.txt" "$work/"

# shellcheck disable=SC2046,SC2086
"$CXX" -std=c++20 $HOST_FLAGS "$work/frame_host.cpp" -o "$work/frame_host_pc" \
  $(pkg-config --cflags --libs tobrix) -Wl,-rpath,"$libdir"

CXXFLAGS=$HOST_FLAGS LDFLAGS=$HOST_FLAGS "$CMAKE" -S "$work" -B "$work/cmake-build" -G Ninja \
  -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null
"$CMAKE" --build "$work/cmake-build" >/dev/null

export TOBRIX_VIRTUAL_CAMERAS='Install Camera:160x120@30'
for program in "$work/frame_host_pc" "$work/cmake-build/frame_host"; do
  library=$(ldd "$program" | awk '$1 == "libtobrix.so" { print $3 }')
  [[ $(realpath "$library") == $(realpath "$libdir")/libtobrix.so ]] ||
    fail "$program runs with $library, not the installed library"
  output=$("$program") || fail "$program exited with $?"
  [[ $(head -n1 <<<"$output") == 160x120 ]] || fail "$program did not report the camera's 160x120: $output"
  frames=$(grep -c '^frame [0-9]*$' <<<"$output" || true)
  [[ $frames == 30 ]] || fail "$program took $frames frames, not 30: $output"
done
echo "installed tree builds and runs both hosts"
