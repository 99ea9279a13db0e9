#!/bin/sh
# The package's version as cpack finds it (PackageVersion.cmake): in a checkout of the program, the
# program's version and the commit, newer for each new commit as dpkg orders versions, so that apt
# installs the next build over the last; without git, or in a folder of another repository (a tarball
# unpacked there), the program's version alone.
#   package-version.sh PACKAGE_VERSION.cmake
set -u
script="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "package-version: $*" >&2; status=1; }

version() {
  cmake -DCPACK_FILOZOFOWIE_SOURCE_DIR="$1" -DCPACK_PACKAGE_VERSION=1.0 -P "$script" 2>&1 |
    sed -n 's/^-- Package version: //p'
}
commit() {
  # The committer's time, one after another: a rebase gives each commit the time it is made.
  GIT_COMMITTER_DATE="$1" git -C "$work/checkout" -c user.name=t -c user.email=t@example.org \
    commit -q --allow-empty -m "$1"
}

mkdir "$work/checkout" "$work/tarball"
git -C "$work/checkout" init -q
commit "2026-12-17T07:00:00Z"
first="$(version "$work/checkout")"
commit "2026-12-17T07:00:01Z"
second="$(version "$work/checkout")"
hash="$(git -C "$work/checkout" rev-parse --short HEAD)"
[ "$second" = "1.0+git20261217070001.$hash" ] || fail "the checkout's version is \"$second\""
dpkg --compare-versions "$second" gt "$first" || fail "$second is not newer than $first, a second after it"
dpkg --compare-versions "$first" gt 1.0 || fail "$first is not newer than 1.0"

[ "$(version "$work/tarball")" = 1.0 ] || fail "without git the version is \"$(version "$work/tarball")\""
mkdir "$work/checkout/unpacked"
[ "$(version "$work/checkout/unpacked")" = 1.0 ] ||
  fail "in another repository's folder the version is \"$(version "$work/checkout/unpacked")\""
exit $status
