#!/bin/sh
# Starts the program from a release build, after installing what building it needs (no test tools). It
# builds only the program, not the inspector, the tools' other programs, the tests or the benchmarks.
set -eu
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: the program needs a graphical session. Without a screen, start it in a virtual one:" >&2
  echo "  sudo apt-get install xvfb && xvfb-run -a $0" >&2
  exit 1
fi
./scripts/install-deps.sh build
cmake --preset release
cmake --build --preset release --target Project1
exec ./build/release/window/Project1
