#!/bin/sh
# Both manual pages of a command, the English and the Polish one, say the same: they have the same
# sections, paragraphs and lists in the same order, name the same options, exit statuses and JSON
# names, and every option that the command's --help names.
#   manual-options.sh ENGLISH_PAGE POLISH_PAGE [COMMAND]
set -eu
english="$1"
polish="$2"
command="${3:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The page as man shows it, with the words that man broke at a line's end (U+2010) joined again.
shown() {
  LANG=C.UTF-8 MANWIDTH=250 man -l "$1" 2>/dev/null |
    sed -e ':a' -e '/\xe2\x80\x90$/{N;s/\xe2\x80\x90\n *//;ba' -e '}'
}
# The long options a text names, one a line.
options() { grep -o -e '--[a-z][a-z-]*' | sed 's/-*$//' | sort -u; }
# The names a page quotes or shows in its JSON examples: fields, event kinds and other literal words.
names() { grep -o -E '["“„][a-z][a-z_]*["”]' | tr -d '"“„”' | sort -u; }
# The words of each block between those bones, with where it is and how it begins.
words() {
  awk '/^\.\\"/ || /^\.(fchar|TH|nh)/ { next }
       /^\.(SH|SS|PP|IP|TP|RS|RE|nf|fi)( |$)/ {
         print section, n + 0, begins; n = 0; begins = ""; if ($1 == ".SH") section++; next }
       { sub(/^\.[A-Za-z]+ /, ""); if (begins == "") begins = substr($0, 1, 50); n += split($0, w, /[ \t]+/) }
       END { print section, n + 0, begins }' "$1"
}
# The page's bones, from its source: each section, paragraph, list item, indented block and literal
# block in order, with the section's number in front and a tagged paragraph's tag (an option, an exit
# status), so that a paragraph or a section missing from one of the pages shows where it is missing.
skeleton() {
  awk '/^\.SH/ { section++ }
       tag { tag = 0; if ($1 ~ /^\.B/) { print section, ".TP", $2; next } }
       /^\.(SH|SS|PP|IP|TP|RS|RE|nf|fi)( |$)/ { if ($1 == ".TP") tag = 1; else print section, $1 }' "$1"
}

status=0
# Tells the difference between what the two pages hold, as a diff.
compare() {
  if ! cmp -s "$work/english.$1" "$work/polish.$1"; then
    echo "manual-options: the pages differ in their $2 (< $english, > $polish):" >&2
    diff "$work/english.$1" "$work/polish.$1" >&2 || true
    status=1
  fi
}
for page in english polish; do
  eval "file=\$$page"
  shown "$file" >"$work/$page.shown"
  options <"$work/$page.shown" >"$work/$page.options"
  names <"$work/$page.shown" >"$work/$page.names"
  skeleton "$file" >"$work/$page.skeleton"
done
compare options options
compare names "quoted and JSON names"
compare skeleton "sections, paragraphs and tags (section number, macro, tag)"
# Polish says the same in a few words less than English (no articles): a block of the Polish page with
# much less than the English one's words has lost some of what it says.
if [ $status -eq 0 ]; then
  words "$english" >"$work/english.words"
  words "$polish" >"$work/polish.words"
  paste -d '\t' "$work/english.words" "$work/polish.words" |
    awk -F '\t' '{ split($1, e, " "); split($2, p, " ")
                   if (e[2] >= 20 && p[2] < 0.55 * e[2]) {
                     sub(/^[0-9]+ [0-9]+ /, "", $1)
                     printf "manual-options: section %d of the Polish page has %d words where the English one has %d: \"%s\"\n", e[1], p[2], e[2], $1
                     short = 1 } }
                 END { exit short }' >&2 || status=1
fi
if [ -n "$command" ]; then
  "$command" --help | options >"$work/help"
  [ -s "$work/help" ] || { echo "manual-options: $command --help names no option" >&2; exit 1; }
  for page in english polish; do
    missing="$(comm -23 "$work/help" "$work/$page.options")"
    if [ -n "$missing" ]; then
      echo "manual-options: the $page page does not name what $command --help names:" $missing >&2
      status=1
    fi
  done
fi
exit $status
