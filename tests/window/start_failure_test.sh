#!/bin/sh
# A chopstick that cannot be created ends the program at its start: the error box says what is wrong
# and the program, once the box is answered, exits with a failure code.
#   start_failure_test.sh <program>
set -eu
program=$1
. "$(dirname "$0")/virtual_screen.sh"

# A directory where the first chopstick's file belongs.
mkdir -m 700 "$work/runtime" "$work/runtime/kernel-semaphores" "$work/runtime/kernel-semaphores/Paleczka1"
XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb "$program" 2>"$work/errors" &
app=$!

# The box is the program's only window: answer it with Enter, once it can take the key.
box=$(timeout 60 xdotool search --sync --onlyvisible --pid "$app" | head -n 1)
tries=0
while kill -0 "$app" 2>/dev/null && [ "$tries" -lt 50 ]; do
    xdotool windowfocus --sync "$box" key Return 2>/dev/null || true
    tries=$((tries + 1))
    box=$(timeout 10 xdotool search --onlyvisible --pid "$app" | head -n 1) || break
done
status=0
wait "$app" || status=$?
app=
if [ "$status" -eq 1 ] && grep -q "filozofowie: Nie można utworzyć pałeczki 1 (semafor \"Paleczka1\"): .*katalog" "$work/errors"; then
    echo "1 passed, 0 failed"
    exit 0
fi
echo "exit status $status; standard error:"
cat "$work/errors"
echo "0 passed, 1 failed"
exit 1
