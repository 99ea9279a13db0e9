#!/bin/sh
# Starts the title probe through a link named like the installed command: the title still comes from the
# program file's own name.
set -eu
probe="$1"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
ln -s "$probe" "$dir/filozofowie"
title="$(QT_QPA_PLATFORM=offscreen "$dir/filozofowie" 2>/dev/null)"
expected="$(QT_QPA_PLATFORM=offscreen "$probe" 2>/dev/null)"
echo "through the link: $title; directly: $expected"
[ "$title" = "$expected" ] && [ "$title" = "title_probe" ]
