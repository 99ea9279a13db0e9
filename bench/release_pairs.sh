#!/bin/bash
# Two `paleczki --release` started at the same instant, PAIRS times against a deadlocked copy of the
# table (table_copy), in a runtime folder of the run's own. Prints how many pairs had both accepted
# (the figure that must be 0), one accepted, or none. Each pair: the copy forms the deadlock of all
# five, both releases wait on one lock that this script then lets go (so they start together), and the
# copy must come back to idle (the robbed philosopher took his chopstick back and everyone ate).
# Usage: bench/release_pairs.sh [BUILD_DIR] [PAIRS]      (default build/dev, 1000)
set -eu
build="${1:-build/dev}"
pairs="${2:-1000}"
paleczki="$build/inspector/paleczki"
table_copy="$build/tests/inspector/table_copy"
for program in "$paleczki" "$table_copy"; do
  [ -x "$program" ] || { echo "release_pairs: $program is missing: build it first" >&2; exit 1; }
done

runtime="$(mktemp -d /tmp/release-pairs.XXXXXX)"
chmod 700 "$runtime"
export XDG_RUNTIME_DIR="$runtime"
coproc COPY { exec "$table_copy"; }
copy_pid=$COPY_PID
trap 'echo close >&"${COPY[1]}" 2>/dev/null || true; wait "$copy_pid" 2>/dev/null || true; rm -rf "$runtime"' EXIT

ask() {
  echo "$1" >&"${COPY[1]}"
  local answer
  IFS= read -r -t 120 answer <&"${COPY[0]}" || answer="(no answer)"
  [ "$answer" = ok ] || { echo "release_pairs: table_copy answered '$answer' to '$1'" >&2; exit 1; }
}

IFS= read -r -t 120 ready <&"${COPY[0]}"
[ "$ready" = ready ] || { echo "release_pairs: table_copy did not start" >&2; exit 1; }

gate="$runtime/gate"
: >"$gate"
gate_inode="$(stat -c %i "$gate")"
both=0 one=0 none=0 other=0
for ((pair = 0; pair < pairs; ++pair)); do
  ask deadlock
  exec 9>"$gate"
  flock -x 9
  second=$((pair % 2 ? 3 : 4))
  flock -s "$gate" "$paleczki" --release 3 >"$runtime/first" 2>&1 9>&- &
  a=$!
  flock -s "$gate" "$paleczki" --release "$second" >"$runtime/second" 2>&1 9>&- &
  b=$!
  # Both wait on the gate before it opens: /proc/locks lists each waiter on its inode with "->".
  until [ "$(grep -c -- "-> FLOCK .*:$gate_inode " /proc/locks || true)" -ge 2 ] ||
    ! kill -0 "$a" "$b" 2>/dev/null; do :; done
  exec 9>&-
  status_a=0 status_b=0
  wait "$a" || status_a=$?
  wait "$b" || status_b=$?
  accepted=0
  for status in "$status_a" "$status_b"; do
    case "$status" in
      0 | 2) accepted=$((accepted + 1)) ;;
      1) ;;
      *) other=$((other + 1)) ;;
    esac
  done
  case "$accepted" in
    2) both=$((both + 1))
       echo "pair $pair: both accepted" >&2
       cat "$runtime/first" "$runtime/second" >&2 ;;
    1) one=$((one + 1)) ;;
    0) none=$((none + 1)) ;;
  esac
  ask idle
  [ $(((pair + 1) % 100)) -ne 0 ] || echo "after $((pair + 1)) pairs: both accepted $both, one $one, none $none" >&2
done
echo "$pairs pairs of simultaneous releases: both accepted $both, one accepted $one, none accepted $none, other exits $other"
