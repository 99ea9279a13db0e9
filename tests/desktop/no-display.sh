#!/bin/sh
# Without a display, and with a display that cannot be opened, the program says so in Polish with how
# to start it, and ends with status 1 instead of Qt's abort: its three lines are all that standard error
# holds, none of Qt's own in English before them.
#   no-display.sh PROGRAM
set -u
program="$1"
# A display number that no server of this machine holds.
free=90
while [ -e "/tmp/.X11-unix/X$free" ] || [ -e "/tmp/.X$free-lock" ]; do free=$((free + 1)); done
runtime="$(mktemp -d)"
trap 'rm -rf "$runtime"' EXIT

status=0
# case | environment beyond an empty one | what standard error must hold
while IFS='|' read -r name variables expected; do
  [ -n "$name" ] || continue
  # shellcheck disable=SC2086 # the variables are words of their own
  output="$(env -i PATH="$PATH" XDG_RUNTIME_DIR="$runtime" $variables timeout 60 "$program" 2>&1 >/dev/null)"
  code=$?
  if [ "$code" -ne 1 ] || [ "$(printf '%s\n' "$output" | wc -l)" -ne 3 ] ||
    ! printf '%s\n' "$output" | head -1 | grep -q -e "$expected" ||
    ! printf '%s\n' "$output" | tail -1 | grep -q -e 'xvfb-run -a filozofowie'; then
    printf 'no-display: %s: status %s, said:\n%s\n' "$name" "$code" "$output" >&2
    status=1
  fi
done <<CASES
no display at all|LANG=C.UTF-8|^filozofowie: brak ekranu: .*DISPLAY.*WAYLAND_DISPLAY
an X display with no server|DISPLAY=:$free|^filozofowie: nie mogę otworzyć okna na ekranie „:$free”
a Wayland display with no compositor|WAYLAND_DISPLAY=none-$free QT_QPA_PLATFORM=wayland|^filozofowie: nie mogę otworzyć okna na ekranie „none-$free”
CASES
exit $status
