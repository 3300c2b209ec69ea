#!/usr/bin/env bash
# Runs every fuzz target for SECONDS seconds on a copy of its seed corpus
# (the committed corpus stays as it is). Fails on any crash, leak, timeout or
# sanitizer report. Usage: fuzz/run.sh BUILD_DIR SECONDS [TARGET...]
# (every target when none is named).
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 BUILD_DIR SECONDS [TARGET...]" >&2
  exit 2
fi
build=$1
seconds=$2
shift 2
targets=${*:-header lib_show lib_debug client_info time_range period schedule}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/trl-fuzz-XXXXXX")
trap 'rm -rf "$work"' EXIT

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

status=0
for target in $targets; do
  exe=$build/fuzz/fuzz_$target
  if [ ! -x "$exe" ]; then
    echo "fuzz: $exe missing" >&2
    exit 1
  fi
  mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
  cp "$here/corpus/$target/"* "$work/$target/corpus/"
  log=$work/$target/log
  # -timeout catches a parser that loops; -max_len covers a whole message,
  # or a schedule file long enough for 500 ranges.
  max_len=4097
  [ "$target" = schedule ] && max_len=16384
  if "$exe" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -max_len="$max_len" \
       -print_final_stats=1 -artifact_prefix="$work/$target/artifacts/" \
       "$work/$target/corpus" >"$log" 2>&1 \
     && ! grep -qE 'ERROR: (Address|Leak|libFuzzer)Sanitizer|runtime error:|check failed:' "$log"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    echo "fuzz_$target: ok, ${runs:-?} executions in ${seconds}s"
  else
    echo "fuzz_$target: FAILED" >&2
    tail -40 "$log" >&2
    for a in "$work/$target/artifacts/"*; do
      [ -e "$a" ] && { echo "input that failed (hex):" >&2; od -An -tx1 "$a" | head -20 >&2; }
    done
    status=1
  fi
done
exit $status
