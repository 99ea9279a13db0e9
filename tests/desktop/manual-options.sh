#!/bin/sh
# Both manual pages of a command, the English and the Polish one, name the same options, and every
# option that the command's --help names.
#   manual-options.sh ENGLISH_PAGE POLISH_PAGE [COMMAND]
set -eu
english="$1"
polish="$2"
command="${3:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The long options a text names, one a line, as a reader sees them: the page as man shows it, with the
# words that man broke at a line's end (U+2010) joined again.
options() { grep -o -e '--[a-z][a-z-]*' | sed 's/-*$//' | sort -u; }
page() {
  LANG=C.UTF-8 MANWIDTH=250 man -l "$1" 2>/dev/null |
    sed -e ':a' -e '/\xe2\x80\x90$/{N;s/\xe2\x80\x90\n *//;ba' -e '}' | options
}

page "$english" >"$work/english"
page "$polish" >"$work/polish"
status=0
if ! cmp -s "$work/english" "$work/polish"; then
  echo "manual-options: the pages name different options (< $english, > $polish):" >&2
  diff "$work/english" "$work/polish" >&2 || true
  status=1
fi
if [ -n "$command" ]; then
  "$command" --help | options >"$work/help"
  [ -s "$work/help" ] || { echo "manual-options: $command --help names no option" >&2; exit 1; }
  for page in english polish; do
    missing="$(comm -23 "$work/help" "$work/$page")"
    if [ -n "$missing" ]; then
      echo "manual-options: the $page page does not name what $command --help names:" $missing >&2
      status=1
    fi
  done
fi
exit $status
