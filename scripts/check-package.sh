#!/bin/sh
# Checks the Debian package that ./scripts/package.sh made, as CI does: its size, its Installed-Size
# against the files and folders it holds, the size of its installed tree by du, lintian (pedantic) and
# its AppStream metadata (pedantic).
#   check-package.sh [PACKAGE.deb]
set -eu
cd "$(dirname "$0")/.."
# At most 8 MiB installed, in KiB, both as dpkg counts (Installed-Size) and as du counts the installed
# tree; the .deb itself at most 4 MB.
max_installed_kib=8192
max_package_bytes=4000000

package="${1:-$(ls build/release/filozofowie_*.deb)}"
status=0
fail() { echo "check-package: $*" >&2; status=1; }

bytes=$(stat -c %s "$package")
installed=$(dpkg-deb --field "$package" Installed-Size)
echo "package: $bytes bytes; Installed-Size: $installed KiB"
[ "$bytes" -le "$max_package_bytes" ] || fail "the package weighs $bytes bytes, more than $max_package_bytes"
[ "$installed" -le "$max_installed_kib" ] || fail "Installed-Size is $installed KiB, more than $max_installed_kib"

# What dpkg-gencontrol counts: each file rounded up to a KiB, each link and each folder (the top one too)
# one KiB.
counted=$(dpkg-deb --contents "$package" |
  awk '$1 ~ /^-/ { kib += int(($3 + 1023) / 1024) } $1 ~ /^[ld]/ { kib += 1 } END { print kib }')
[ "$installed" -eq "$counted" ] || fail "Installed-Size says $installed KiB, the files make $counted KiB"

lintian --pedantic --fail-on error,warning,pedantic "$package" ||
  fail "lintian has remarks (a maintainer like root@host: set DEBFULLNAME and DEBEMAIL, see the README)"

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb --extract "$package" "$tree"
# The installed tree as du sees it: blocks, not bytes, and its folders too.
used=$(du -sk "$tree" | cut -f1)
echo "installed tree by du: $used KiB"
[ "$used" -le "$max_installed_kib" ] || fail "the installed tree takes $used KiB by du, more than $max_installed_kib"
# The id is the desktop id, filozofowie: AppStream would rather have a reverse domain name, which needs a
# domain the project holds.
appstreamcli validate --pedantic --no-net --override=cid-desktopapp-is-not-rdns=info \
  "$tree"/usr/share/metainfo/filozofowie.metainfo.xml || fail "appstreamcli has remarks"
exit $status
