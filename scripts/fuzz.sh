#!/bin/sh
# Builds the fuzzers with clang (the fuzz preset) and runs each for a minute, starting from its seeds in
# tests/fuzz: StrToInt against its reference, the BMP and the icon reader.
# ./scripts/fuzz.sh [seconds each]
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset fuzz -DFUZZ_SECONDS="${1:-60}"
cmake --build --preset fuzz
ctest --preset fuzz
