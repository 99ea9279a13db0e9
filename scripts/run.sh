#!/bin/sh
# Installs what is missing, builds the release build and starts the program.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --workflow --preset release
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: the program needs a graphical session. Without a screen, run: xvfb-run -a $0" >&2
  exit 1
fi
exec ./build/release/window/Project1
