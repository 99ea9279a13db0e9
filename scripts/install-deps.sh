#!/bin/sh
# Installs the Debian 12 packages that are missing for one purpose:
#   run      what the program needs to run (no compiler, no test tools)
#   build    run, and what building the release build needs (./scripts/run.sh)
#   package  build, and what making and checking the Debian package needs (./scripts/package.sh)
#   pictures build, and what making the README's pictures needs (./scripts/make-pictures.sh)
#   test     build and package, and what the tests, the sanitizers, the fuzzer and the benchmarks need
#            (the default)
set -eu
purpose="${1:-test}"
run="libqt6widgets6 qt6-wayland fonts-dejavu-core"
build="$run cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev libzstd-dev"
package="$build dpkg-dev file lintian appstream desktop-file-utils man-db"
test="$package clang clang-tidy clang-format libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev qt6-base-private-dev
  libx11-dev xvfb xdotool imagemagick x11-utils weston spin openbox"
pictures="$build xvfb xdotool imagemagick librsvg2-bin"
case "$purpose" in
  run) packages="$run" ;;
  build) packages="$build" ;;
  package) packages="$package" ;;
  pictures) packages="$pictures" ;;
  test) packages="$test" ;;
  *) echo "usage: $0 [run|build|package|pictures|test]" >&2; exit 2 ;;
esac
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends $missing
