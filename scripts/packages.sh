# Debian packages the build, the tests and the benchmarks need; sourced by the
# scripts, which install whatever is missing.
TOBRIX_PACKAGES=(
  cmake ninja-build g++ pkg-config
  googletest libgtest-dev libbenchmark-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
  libturbojpeg0-dev
  libcpp-httplib-dev chromium
  ffmpeg
  libopencv-videoio-dev
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  linux-libc-dev
  pybind11-dev python3-dev python3-numpy python3-pytest python3-opencv
  # the RTSP server that the network stream tests start
  gir1.2-gst-rtsp-server-1.0 python3-gi python3-gst-1.0
  gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly gstreamer1.0-plugins-bad
  clang libclang-rt-14-dev
)

# Says which of the packages are missing and installs them: as root at
# once, otherwise with sudo once the user agrees at the terminal. With
# TOBRIX_NO_INSTALL=1 it only says which are missing (so does a run without
# a terminal to ask at), and the build then names what it lacks.
tobrix_install_missing() {
  local missing=()
  for p in "${TOBRIX_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "missing Debian packages: ${missing[*]}"
  if [ -n "${TOBRIX_NO_INSTALL:-}" ]; then
    echo "not installing them (TOBRIX_NO_INSTALL is set)"
    return 0
  fi
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    local answer=""
    if [ ! -t 0 ]; then
      echo "not installing them: no terminal to ask whether to use sudo (TOBRIX_NO_INSTALL=1 silences this)"
      return 0
    fi
    read -r -p "install them with sudo apt-get install? [y/N] " answer
    case $answer in
      [yY]*) sudo=(sudo) ;;
      *) echo "not installing them"; return 0 ;;
    esac
  fi
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "${missing[@]}"
}

# tobrix_build DIR [cmake options...]: configures (once) and builds into DIR.
tobrix_build() {
  local dir=$1
  shift
  cmake -S "$TOBRIX_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  cmake --build "$dir"
}
