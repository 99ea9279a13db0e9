#!/bin/sh
# Checks the models beside the kernel's code exhaustively with SPIN: every assertion, every end state,
# and each LTL property of each model. Usage: check.sh MODEL_DIR WORK_DIR [CC]
set -eu
models="$1"
work="$2"
cc="${3:-cc}"
mkdir -p "$work"
cd "$work"

# Verifies one model: with no claim (assertions, invalid end states), then once per LTL property: the
# safety ones (`[] p`) as such, the ones after "--" (liveness) for acceptance cycles under weak fairness.
check() {
    model="$1"
    shift
    cp "$models/$model.pml" .
    spin -a "$model.pml" >/dev/null
    "$cc" -O2 -DSAFETY -DNOCLAIM -DCOLLAPSE -DNOBOUNDCHECK -o "pan_$model" pan.c
    run "$model" "assertions and end states" "./pan_$model -m200000"
    "$cc" -O2 -DSAFETY -DCOLLAPSE -DNOBOUNDCHECK -o "pan_${model}_ltl" pan.c
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
        run "$model" "ltl $1" "./pan_${model}_ltl -m200000 -N $1"
        shift
    done
    [ $# -gt 0 ] && shift
    [ $# -gt 0 ] && "$cc" -O2 -DCOLLAPSE -DNOBOUNDCHECK -DNFAIR=3 -o "pan_${model}_live" pan.c
    for property in "$@"; do
        run "$model" "ltl $property" "./pan_${model}_live -a -f -m200000 -N $property"
    done
}

run() {
    out="$1.$(echo "$2" | tr ' ' _).out"
    $3 >"$out" 2>&1 || true
    if grep -q "errors: 0" "$out" && ! grep -q "Search not completed" "$out"; then
        echo "$1: $2: $(grep -E 'states, stored' "$out" | sed 's/^ *//')"
    else
        echo "$1: $2: FAILED" >&2
        cat "$out" >&2
        spin -t -p -g "$1.pml" >&2 || true
        exit 1
    fi
}

check eventslot never_torn
# The takeaway model's invariants (one_hand, count_max, settled_once) are asserted by its monitor and
# its lost wake-ups by its end states, in one run: each LTL run costs as much again (about 15 million
# states). Its LTL claims stay in the model for a longer check: check takeaway one_hand -- no_lost_wakeup.
check takeaway
