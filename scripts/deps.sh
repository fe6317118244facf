#!/usr/bin/env bash
# Installs the Debian packages that building, running or testing QPX needs, skipping those already
# installed. Usage: scripts/deps.sh build|run|test
set -euo pipefail

build_pkgs=(g++ cmake ninja-build pkg-config zlib1g-dev libdeflate-dev libpng-dev libjpeg62-turbo-dev libgif-dev
  libwebp-dev libimgui-dev libstb-dev libglfw3-dev libgl-dev libx11-dev libxrandr-dev libxft-dev nlohmann-json3-dev)
# What the desktop application needs at run time: an OpenGL driver, CJK and symbol fonts, the dialogs,
# the desktop opener (xdg-open).
run_pkgs=(libglfw3 libgl1-mesa-dri fonts-wqy-microhei fonts-symbola zenity xdg-utils)
test_pkgs=(libgtest-dev libgmock-dev clang libclang-rt-14-dev netpbm libjpeg-turbo-progs dpkg-dev ca-certificates
  xvfb xauth xdotool xclip python3-onnx)

case "${1:-build}" in
  build) wanted=("${build_pkgs[@]}") ;;
  run) wanted=("${build_pkgs[@]}" "${run_pkgs[@]}") ;;
  test) wanted=("${build_pkgs[@]}" "${run_pkgs[@]}" "${test_pkgs[@]}") ;;
  *) echo "usage: $0 build|run|test" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! $sudo apt-get install -y --no-install-recommends "${missing[@]}"; then
  $sudo apt-get update
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
