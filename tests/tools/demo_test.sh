#!/usr/bin/env bash
# The demo end to end: it succeeds, shows explain, the diff before the
# reload, the watched change after it and the application's table, and
# leaves nothing behind in its TMPDIR.
# Usage: demo_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
scratch=$(mktemp -d /tmp/trl-demo-test.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
out=$(TMPDIR=$scratch "$src/examples/demo.sh" "$build" 2>&1)
fail() { echo "demo test: $*"; echo "$out"; exit 1; }
grep -q 'watching demo-switch' <<<"$out" || fail "the application did not watch"
grep -q 'demo-switch          changed: outside -> inside (watched)' <<<"$out" || fail "no watched change after the reload"
grep -q 'time-range entry: office-hours' <<<"$out" || fail "no table from the application"
grep -q '^Sun .* ' <<<"$out" || fail "no week grid"
grep -q '^  window: [a-z]* (absolute start 08:00 1 January 2026 end 18:00 31 December 2027)$' <<<"$out" || fail "no explain"
grep -q '^@@ changed night-shift$' <<<"$out" || fail "no diff of night-shift"
grep -q '^0 added, 1 removed, 2 changed$' <<<"$out" || fail "no diff summary"
grep -q 'reloaded .*: 3 time ranges, 0 added, 1 removed, 2 changed' <<<"$out" || fail "no reload report"
[ -z "$(ls -A "$scratch")" ] || fail "left behind: $(ls -A "$scratch")"
! pgrep -f "$scratch" >/dev/null || fail "left running: $(pgrep -af "$scratch")"
echo "demo test: ok"
