#!/bin/sh
# Plays the checker's seeds one after another, each in a PID namespace of its own, until Ctrl+C or until
# enough steps have been played, and keeps a progress note that a tail or a glance can read.
#
#   tests/checker/long-run.sh BUILD_DIR FIRST_SEED LOG_DIR [STEPS_IN_ALL] [STEPS_PER_SEED]
#
# The programs of BUILD_DIR are copied to LOG_DIR/bin first, so that a build meanwhile changes nothing.
# Every tenth seed drives the real window too (--window); every twentieth plays on the whole machine
# (no namespace of its own: its readings scan every process of the machine). Each seed's output goes to
# LOG_DIR/checker.log, the failing ones' also to LOG_DIR/failed-SEED.log; LOG_DIR/progress.txt says after
# each seed how many steps were played and which seeds found a difference.
set -eu
[ $# -ge 3 ] || { echo "usage: $0 BUILD_DIR FIRST_SEED LOG_DIR [STEPS_IN_ALL] [STEPS_PER_SEED]" >&2; exit 2; }
build=$1 seed=$2 logs=$3 wanted=${4:-100000} per=${5:-1000}

mkdir -p "$logs/bin"
for program in tests/checker/checker tests/inspector/table_copy inspector/paleczki window/Project1; do
  cp "$build/$program" "$logs/bin/"
done
bin=$(cd "$logs/bin" && pwd)
log="$logs/checker.log" progress="$logs/progress.txt"
played=0 seeds=0 failed=0 begun=$(date -u +%H:%M)
: >>"$log"

while [ "$played" -lt "$wanted" ]; do
  kind=ns window=
  [ $((seed % 10)) -eq 0 ] && kind=window window=--window
  [ $((seed % 20)) -eq 7 ] && kind=host
  run=
  [ "$kind" != host ] && run="unshare -rpf --mount-proc"
  out=$(mktemp)
  # shellcheck disable=SC2086 # run and window are words or nothing
  $run "$bin/checker" --seed "$seed" --steps "$per" --paleczki-every 10 $window \
    --table-copy "$bin/table_copy" --paleczki "$bin/paleczki" --program "$bin/Project1" >"$out" 2>&1 || true
  cat "$out" >>"$log"
  if grep -q 'agreed with the model' "$out"; then
    steps=$per
  else
    steps=$(sed -n 's/^checker: FAILED at step \([0-9]*\) .*/\1/p' "$out")
    steps=${steps:-0}
    failed=$((failed + 1))
    cp "$out" "$logs/failed-$seed.log"
    echo "$(date -u +%H:%M) seed $seed ($kind): $(grep -m1 "^checker: seed $seed, step" "$out" || tail -n1 "$out")" \
      >>"$logs/failures.txt"
  fi
  rm -f "$out"
  played=$((played + steps)) seeds=$((seeds + 1))
  {
    echo "since $begun UTC, now $(date -u +%H:%M) UTC; last seed $seed ($kind)"
    echo "steps played: $played in $seeds seeds; seeds that found a difference: $failed"
    [ -f "$logs/failures.txt" ] && cat "$logs/failures.txt"
  } >"$progress.new"
  mv "$progress.new" "$progress"
  seed=$((seed + 1))
done
