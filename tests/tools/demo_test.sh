#!/usr/bin/env bash
# The demo end to end: it succeeds, shows the watched change after the reload
# and the application's table, and leaves nothing behind in its TMPDIR.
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
[ -z "$(ls -A "$scratch")" ] || fail "left behind: $(ls -A "$scratch")"
! pgrep -f "$scratch" >/dev/null || fail "left running: $(pgrep -af "$scratch")"
echo "demo test: ok"
