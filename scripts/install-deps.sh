#!/bin/sh
# Installs the Debian 12 packages that the build, the program and the tests need, when any is missing.
set -eu
packages="cmake ninja-build g++ clang libclang-rt-14-dev pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev libx11-dev fonts-dejavu-core xvfb xdotool imagemagick x11-utils"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends $missing
