#!/bin/sh
# Builds the release build and the Debian package made from it, and prints the package's path.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh package
cmake --workflow --preset release
# The version says the commit: the package of an earlier one goes, so that one package is left.
rm -f build/release/filozofowie_*.deb
(cd build/release && cpack -G DEB)
ls "$PWD"/build/release/filozofowie_*.deb
