# Sourced by scripts/bench, scripts/test and scripts/soak: installs the
# Debian packages the build needs when any is missing (and GNU time, which
# scripts/soak reads peak memory with).
# The OpenGL headers build the GPU back ends; libEGL and the Mesa drivers
# (llvmpipe where there is no GPU) are loaded at run time, never linked.
# pkg-config: the install tests build the example with the installed
# runtime's pkg-config file. CLI11 reads Kestrel's options, nlohmann-json
# writes its results; Python 3 runs perf/ratios and scripts/report
# (matplotlib draws the chart, jsonschema checks results in the tests).
# bsdutils' script(1) gives the ThreadSanitizer preset's whole run a terminal.
# OpenMP (perf/cpuraw) and ThreadSanitizer come with g++.
KESTREL_PACKAGES=(g++ cmake ninja-build libgtest-dev libgmock-dev libbenchmark-dev time
  libegl-dev libgl-dev libegl1 libgl1-mesa-dri pkg-config libcli11-dev nlohmann-json3-dev
  python3 python3-matplotlib python3-jsonschema bsdutils)
# The Windows build and its tests (scripts/test-windows): mingw-w64's
# compiler with the posix thread model, Wine to run the programs and an X
# server without a screen for Wine's windows and OpenGL.
KESTREL_WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix wine64 xvfb)

# kestrel_install_deps [windows]: the packages of the Linux build, and with
# "windows" those of the Windows build too.
kestrel_install_deps() {
  local wanted=("${KESTREL_PACKAGES[@]}")
  if [[ ${1:-} == windows ]]; then
    wanted+=("${KESTREL_WINDOWS_PACKAGES[@]}")
  fi
  local missing=()
  local pkg
  for pkg in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  if ((${#missing[@]} == 0)); then
    return 0
  fi
  echo "Installing missing packages: ${missing[*]}" >&2
  local sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    sudo=(sudo)
  fi
  "${sudo[@]}" apt-get update >&2
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends \
    "${missing[@]}" >&2
}
