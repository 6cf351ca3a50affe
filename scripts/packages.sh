# Debian packages the build, the tests and the benchmarks need; sourced by the
# scripts, which install whatever is missing.
TOBRIX_PACKAGES=(
  cmake ninja-build g++ pkg-config
  googletest libgtest-dev libbenchmark-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
  libturbojpeg0-dev
  ffmpeg
  libopencv-videoio-dev
  linux-libc-dev
  pybind11-dev python3-dev python3-numpy python3-pytest python3-opencv
  clang libclang-rt-14-dev
)

tobrix_install_missing() {
  local missing=()
  for p in "${TOBRIX_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "installing: ${missing[*]}"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
  fi
}

# tobrix_build DIR [cmake options...]: configures (once) and builds into DIR.
tobrix_build() {
  local dir=$1
  shift
  cmake -S "$TOBRIX_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  cmake --build "$dir"
}
