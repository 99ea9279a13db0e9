#!/bin/sh
# Builds the developer build and runs every benchmark: medians of several runs, and for each figure the
# ratio of the program's time to its comparison's, measured in the same run.
# ./scripts/bench.sh [runs]   (default 5; the whole-process figures need Xvfb and xdotool)
set -eu
cd "$(dirname "$0")/.."
runs="${1:-5}"
./scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev

# Google Benchmark's medians, then first variant / second variant of each figure.
ratios() {
  awk '
    / [0-9.]+ (ns|us|ms|s) / && $1 ~ /_median$/ {
      print
      split($1, part, "/"); figure = part[1]
      scale = ($3 == "us") ? 1e3 : ($3 == "ms") ? 1e6 : ($3 == "s") ? 1e9 : 1
      if (!(figure in first)) { first[figure] = $2 * scale; order[++n] = figure }
      else if (!(figure in second)) second[figure] = $2 * scale
    }
    END {
      print ""
      for (i = 1; i <= n; ++i)
        if (order[i] in second)
          printf "ratio %-40s %8.2f\n", order[i], first[order[i]] / second[order[i]]
    }'
}

flags="--benchmark_repetitions=$runs --benchmark_report_aggregates_only=true"
echo "== kernel_bench"
./build/dev/bench/kernel_bench $flags 2>&1 | ratios
echo "== window_bench"
QT_QPA_PLATFORM=offscreen ./build/dev/bench/window_bench $flags 2>&1 | ratios
echo "== inspector_bench"
./build/dev/bench/inspector_bench $flags 2>&1 | ratios
echo "== process_bench"
./build/dev/bench/process_bench --runs "$runs"
