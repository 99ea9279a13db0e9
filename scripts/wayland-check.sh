#!/bin/bash
# Starts the program natively on a headless Wayland compositor (weston), with a runtime directory of its
# own, and checks that its window comes up under the app id "filozofowie" and that SIGTERM ends it.
# ./scripts/wayland-check.sh [program]   (default: build/dev/window/Project1)
set -euo pipefail
cd "$(dirname "$0")/.."
program="${1:-build/dev/window/Project1}"
patience="${PATIENCE:-60}"

runtime="$(mktemp -d)"
chmod 700 "$runtime"
log="$runtime/weston.log"
: >"$log"
weston_pid=""
program_pid=""
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
  [ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null && wait "$weston_pid" 2>/dev/null || true
  [ -n "${KEEP:-}" ] || rm -rf "$runtime"
}
trap cleanup EXIT

fail() {
  echo "wayland-check: $*" >&2
  echo "--- compositor log (last lines)" >&2
  grep -v '\[proto\]' "$log" | tail -20 >&2
  exit 1
}

# Waits until a line of the compositor's log (protocol included) matches the pattern; prints it.
wait_for() {
  timeout "$patience" grep -m1 -E -e "$1" \
    < <(tail -n +1 -F --pid="$weston_pid" "$log" 2>/dev/null)
}

XDG_RUNTIME_DIR="$runtime" weston --backend=headless-backend.so --socket=wayland-check --idle-time=0 \
  --logger-scopes=log,proto --log="$log" &
weston_pid=$!
# The shell's own client speaks to the compositor once its event loop, and so its socket, is up.
wait_for 'get_registry' >/dev/null || fail "the compositor did not start"

env -u DISPLAY XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=wayland-check QT_QPA_PLATFORM=wayland "$program" &
program_pid=$!
line="$(wait_for 'xdg_toplevel@[0-9]+[.]set_app_id[(]"filozofowie"[)]')" || fail "no window with the app id filozofowie"
client="$(sed -E 's/.*client (0x[0-9a-f]+) .*/\1/' <<<"$line")"
wait_for "client $client rq wl_surface@[0-9]+[.]attach[(]wl_buffer" >/dev/null || fail "the window was never drawn"
kill -0 "$program_pid" 2>/dev/null || fail "the program ended by itself"
echo "wayland-check: the window came up on Wayland with the app id filozofowie"

kill -TERM "$program_pid"
status=0
timeout "$patience" tail --pid="$program_pid" -f /dev/null || fail "the program did not end on SIGTERM"
wait "$program_pid" || status=$?
program_pid=""
[ "$status" -eq 143 ] || fail "the program ended with status $status on SIGTERM, not by the signal"
echo "wayland-check: SIGTERM ended it"
