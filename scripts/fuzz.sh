#!/bin/sh
# Builds the fuzzers with clang (a project of its own: the main build uses g++) and runs each for a
# minute, starting from its seeds in tests/fuzz: StrToInt against its reference, the BMP and the icon
# reader. ./scripts/fuzz.sh [seconds each]
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S tests/fuzz -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFUZZ_SECONDS="${1:-60}"
cmake --build build/fuzz
ctest --test-dir build/fuzz --output-on-failure
