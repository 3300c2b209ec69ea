#!/bin/sh
# Runs every benchmark once (repetitions interleaved at random, so the floor
# and the cases share the same machine state), keeps the JSON results and
# prints the summary table.
#   bench/run.sh BUILD_DIR
# TRL_BENCH_REPETITIONS (default 10) and TRL_BENCH_MIN_TIME (seconds per
# repetition, default 0.2) trade run time for steadier medians.
set -eu

if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
build_dir=$1
here=$(cd "$(dirname "$0")" && pwd)
bin=$build_dir/bench/trl_bench
json=$build_dir/bench/results.json
console=$build_dir/bench/console.txt

if [ ! -x "$bin" ]; then
    echo "$bin not found: configure with -DTRL_BUILD_BENCH=ON and build first" >&2
    exit 1
fi

# The socket case starts its server under a private directory.
work=$(mktemp -d "${TMPDIR:-/tmp}/trl-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

TMPDIR=$work "$bin" \
    --benchmark_out="$json" --benchmark_out_format=json \
    --benchmark_repetitions="${TRL_BENCH_REPETITIONS:-10}" \
    --benchmark_enable_random_interleaving=true \
    --benchmark_display_aggregates_only=true \
    --benchmark_min_time="${TRL_BENCH_MIN_TIME:-0.2}" >"$console" 2>&1 || {
    cat "$console" >&2
    exit 1
}

python3 "$here/summarize.py" "$json"

# Questions while the server is stopped (SIGSTOP) and eight threads bind.
stall=$build_dir/bench/trl_stall_bench
if [ -x "$stall" ]; then
    echo
    TMPDIR=$work "$stall"
fi

# The longest lock hold of one range's change of 100 periods.
change_set=$build_dir/bench/trl_change_set_bench
if [ -x "$change_set" ]; then
    echo
    TMPDIR=$work "$change_set"
fi

# Watches refreshed while eight threads ask.
watch=$build_dir/bench/trl_watch_bench
if [ -x "$watch" ]; then
    echo
    TMPDIR=$work "$watch"
fi
