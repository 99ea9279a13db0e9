#!/bin/sh
# Checks that every C++ source and header keeps the root .clang-format, and runs the root .clang-tidy
# (the naming convention and the checks that find faults) over the sources of the dev build; any
# finding fails. Run it after ./scripts/test.sh, which builds build/dev and its generated files.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh test
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
[ -f build/dev/compile_commands.json ] || cmake --workflow --preset dev
# The tree's own sources only: the build directory's generated ones (moc, resources) are not ours.
run-clang-tidy -p build/dev -j "$(nproc)" -quiet \
  "^$(pwd)/(bench|inspector|pictures|platform|scene|table|tests|tools|window)/.*\.cpp\$" >build/dev/lint.log 2>&1 ||
  { grep -v -e '^clang-tidy' -e 'warnings generated' -e 'treated as errors' -e '^Suppressed' -e '^Use -' \
      build/dev/lint.log >&2
    echo "lint: clang-tidy found the above" >&2
    exit 1; }
echo "lint: format and clang-tidy clean"
