#!/usr/bin/env bash
# Installs what the build and the tests need (Debian 12), then configures
# and builds. Usage: scripts/setup.sh [build-dir]   (ORV_SANITIZE=ON for ASan/UBSan,
#                    ORV_SANITIZE=THREAD for TSan)
#                    scripts/setup.sh --packages-only
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}

# clang-14 and its runtimes build the fuzz targets (scripts/fuzz.sh).
packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          binutils ffmpeg mpg123 libmpg123-dev mjpegtools mpeg2dec twolame python3
          libavcodec-dev libavutil-dev libswscale-dev libswresample-dev clang-14 libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

[ "$build" = --packages-only ] && exit 0

sanitize=${ORV_SANITIZE:-OFF}
cmake -S "$root" -B "$build" -G Ninja -DORV_SANITIZE="$sanitize" >/dev/null
cmake --build "$build" -j "$(nproc)"
