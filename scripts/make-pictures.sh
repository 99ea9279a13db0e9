#!/bin/bash
# Makes the README's pictures again from the real program on a virtual screen (Xvfb) and the real
# paleczki, so that they show the program as it is:
#   docs/images/idle.png             the window just started
#   docs/images/deadlock.png         the same window after "Wszyscy naraz", once paleczki sees the deadlock
#   docs/images/history-deadlock.png paleczki --svg of that deadlock, once a second copy's philosopher 3
#                                    sent to the table waits in it too, drawn by rsvg-convert
# and writes what paleczki said then beside them, for the README's examples, into build/pictures/:
# paleczki, paleczki --history and paleczki --release 3. The program is started through a link named
# filozofowie, as the package installs it, so that paleczki names it as a user sees it.
#   ./scripts/make-pictures.sh [BUILD_DIR]   (default build/release, configured and built if needed)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
patience="${PATIENCE:-60}"
./scripts/install-deps.sh pictures
if [ "$build" = build/release ]; then
  [ -f build/release/CMakeCache.txt ] || cmake --preset release >/dev/null
fi
cmake --build "$build" --target Project1 paleczki
program="$PWD/$build/window/Project1"
paleczki="$PWD/$build/inspector/paleczki"
images="$PWD/docs/images"
out="$PWD/build/pictures"
mkdir -p "$out"

fail() { echo "make-pictures: $*" >&2; exit 1; }

# The chopsticks live in a runtime folder of the run's own, under a fixed name, which paleczki's texts
# and the picture's footer show: the README's examples stay the same from one run to the next.
runtime=/tmp/filozofowie
mkdir -m 700 "$runtime" 2>/dev/null ||
  fail "$runtime is there already: another run of this script, or one that was killed (remove it then)"
work="$(mktemp -d /tmp/filozofowie.XXXXXX)"
screen_pid=""
copies=()
cleanup() {
  for pid in "${copies[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -z "$screen_pid" ] || kill "$screen_pid" 2>/dev/null || true
  rm -rf "$work" "$runtime"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR="$runtime"
mkdir "$work/bin"
ln -s "$program" "$work/bin/filozofowie"

# Waits until the command succeeds, a tenth of a second between tries.
wait_until() {
  local what="$1"
  shift
  local tries=$((patience * 10))
  until "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || fail "timed out waiting for $what"
    sleep 0.1
  done
}

exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
screen_pid=$!
read -r -t "$patience" -u "$displayfd" number || fail "the virtual screen did not start"
export DISPLAY=":$number"
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY QT_SCALE_FACTOR

# Starts a copy of the program and sets the variable named by the argument to its window, once shown.
start_copy() {
  local -n window="$1"
  local before
  before="$(xdotool search --onlyvisible --class filozofowie 2>/dev/null | sort || true)"
  "$work/bin/filozofowie" >/dev/null 2>>"$work/program.log" &
  copies+=($!)
  new_window() {
    comm -13 <(printf '%s\n' "$before") <(xdotool search --onlyvisible --class filozofowie 2>/dev/null | sort) |
      head -1 | grep .
  }
  wait_until "the window of a copy" new_window >/dev/null
  window="$(new_window)"
}

# The window's pixels once they have stayed the same for half a second.
settled() {
  local window="$1" last="" now
  local tries=$((patience * 4))
  while :; do
    now="$(import -window "$window" rgb:- | md5sum)"
    [ "$now" = "$last" ] && return 0
    last="$now"
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || fail "the window never settled"
    sleep 0.5
  done
}

grab() {
  settled "$1"
  import -window "$1" -strip -define png:exclude-chunks=date,time "png:$2"
  echo "make-pictures: $2"
}

# paleczki's status: 2 while it sees a deadlock.
deadlocked() {
  local status=0
  "$paleczki" >/dev/null 2>&1 || status=$?
  [ "$status" -eq 2 ]
}

start_copy first
grab "$first" "$images/idle.png"

# "Wszyscy naraz": the button's middle (scene::Button).
xdotool mousemove --window "$first" 100 44 click 1
wait_until "the deadlock" deadlocked
grab "$first" "$images/deadlock.png"

# A second copy, whose philosopher 3 waits for his left chopstick, which the first copy's holds.
start_copy second
settled "$second"
xdotool mousemove --window "$second" 440 40 click 1
wait_until "the meal's box" xdotool search --onlyvisible --name "Filozof będzie jadł" >/dev/null
box="$(xdotool search --onlyvisible --name "Filozof będzie jadł" | head -1)"
xdotool windowfocus --sync "$box" key Return
two_waiting() { [ "$("$paleczki" 2>/dev/null | grep -c 'jego lewa pałeczka')" -ge 1 ]; }
wait_until "the second copy's philosopher 3 waiting" two_waiting

# The picture of the same moment as the README's paleczki and paleczki --history below.
"$paleczki" --svg "$work/stol.svg"
rsvg-convert --width 960 --background-color white "$work/stol.svg" >"$work/history.png"
convert "$work/history.png" -strip -define png:exclude-chunks=date,time "png:$images/history-deadlock.png"
echo "make-pictures: $images/history-deadlock.png"
cp "$work/stol.svg" "$out/stol.svg"

# Runs paleczki with the arguments and writes, as a terminal shows them, the command, what it said and,
# for the reading itself, its status.
said() {
  local file="$1" status=0
  shift
  "$paleczki" "$@" >"$work/said" 2>&1 || status=$?
  {
    echo "\$ paleczki${*:+ $*}"
    cat "$work/said"
    if [ $# -eq 0 ]; then
      echo '$ echo $?'
      echo "$status"
    fi
  } >"$out/$file"
}
said paleczki.txt
said history.txt --history
said release.txt --release 3
echo "make-pictures: what paleczki said is in $out/paleczki.txt, history.txt and release.txt"
