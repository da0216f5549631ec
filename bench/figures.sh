# shellcheck shell=bash
# Shared by the comparison scripts (sourced): the quick mode and the check of
# every figure a script measures before it prints or divides by it.
#
# VELMAR_BENCH_QUICK=1 (scripts/bench --quick, as CI runs it): small sizes and
# one round, so that a broken benchmark shows at once; its figures mean nothing.
bench_quick() {
  [ -n "${VELMAR_BENCH_QUICK:-}" ] && [ "${VELMAR_BENCH_QUICK}" != 0 ]
}

# quick_or QUICK FULL: prints QUICK in quick mode, FULL otherwise.
quick_or() {
  if bench_quick; then echo "$1"; else echo "$2"; fi
}

# figure NAME VALUE: fails the script unless VALUE is a positive, finite number.
figure() {
  local name=$1 value=${2-}
  if ! awk -v v="$value" 'BEGIN {
      if (v !~ /^[+]?([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][-+]?[0-9]+)?$/) exit 1
      exit !(v + 0 > 0)
    }'; then
    echo "$(basename "$0"): the figure \"$name\" is missing, zero or not a number: '$value'" >&2
    exit 1
  fi
}

# number NAME VALUE: the same for a figure that may well be zero (a wait that
# did not happen): it must be there and be a number.
number() {
  local name=$1 value=${2-}
  if ! awk -v v="$value" 'BEGIN { exit !(v ~ /^[+]?([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][-+]?[0-9]+)?$/) }'; then
    echo "$(basename "$0"): the figure \"$name\" is missing or not a number: '$value'" >&2
    exit 1
  fi
}
