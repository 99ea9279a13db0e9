#!/bin/sh
# Builds StrToInt's fuzzer with clang (a project of its own: the main build uses g++) and runs it for a
# minute against its reference, starting from tests/fuzz/corpus.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S tests/fuzz -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/fuzz
ctest --test-dir build/fuzz --output-on-failure
