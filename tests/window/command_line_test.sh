#!/bin/sh
# The program reads no command line: started with Qt's own options on a screen of its own, its window
# keeps its caption, its size and its place.
#   command_line_test.sh <program>
set -eu
program=$1
. "$(dirname "$0")/virtual_screen.sh"

mkdir -m 700 "$work/runtime"
XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb "$program" -qwindowtitle Obcy -qwindowgeometry 200x100+5+5 \
    -reverse -geometry 300x200+1+1 -title Obcy &
app=$!

window=$(timeout 60 xdotool search --sync --onlyvisible --pid "$app" | head -n 1)
name=$(xdotool getwindowname "$window")
eval "$(xdotool getwindowgeometry --shell "$window")"
status=0
[ "$name" = "5 Chińskich filozofów" ] || { echo "caption: $name"; status=1; }
[ "$WIDTH" = 700 ] && [ "$HEIGHT" = 645 ] || { echo "size: ${WIDTH}x$HEIGHT"; status=1; }
[ "$X" = 239 ] && [ "$Y" = 39 ] || { echo "place: $X,$Y"; status=1; }
[ "$status" = 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit "$status"
