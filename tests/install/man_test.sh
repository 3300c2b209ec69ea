#!/usr/bin/env bash
# man_test.sh BUILD_DIR SOURCE_DIR
# Installs the build into a temporary prefix and renders each man page with
# the formatter's warnings on: any warning fails. Then checks that the pages
# keep up with the tools and the header: every trctl command and every trserv
# option of their usage texts has its entry, and every call in trl(3)'s
# synopsis is declared in trl.h.
set -euo pipefail
build=$1 srcdir=$2
. "$(dirname "$0")/common.sh"

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
man=$tmp/prefix/share/man
pages=(man1/trctl.1 man3/trl.3 man5/trl-schedule.5 man8/trserv.8)
[ -d "$man" ] || skip "no man pages in the build (scdoc not found when it was configured)"
for p in "${pages[@]}"; do [ -s "$man/$p" ] || fail "$p is not installed"; done

if command -v man >/dev/null; then
  render() { MANWIDTH=80 man --warnings -E UTF-8 -l "$1"; }
elif command -v groff >/dev/null; then
  render() { groff -man -ww -Tutf8 "$1"; }
else
  skip "neither man nor groff is installed"
fi
for p in "${pages[@]}"; do
  render "$man/$p" >"$tmp/page.txt" 2>"$tmp/warnings.txt" || fail "$p does not render"
  [ ! -s "$tmp/warnings.txt" ] || { cat "$tmp/warnings.txt" >&2; fail "$p renders with warnings"; }
  grep -q '^NAME' "$tmp/page.txt" || fail "$p has no NAME section"
done

# Every trctl command of its usage text is an entry of trctl(1).
commands=$("$build/tools/trctl/trctl" --help | awk '$1 == "trctl" && $2 != "COMMAND" {print $2}')
[ -n "$commands" ] || fail "no commands in trctl --help"
for c in $commands; do
  grep -qE "^\*$c\*" "$srcdir/docs/trctl.1.scd" || fail "trctl(1) has no entry for 'trctl $c'"
done

# Every trserv option of its usage text is an entry of trserv(8).
options=$("$build/tools/trserv/trserv" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u)
[ -n "$options" ] || fail "no options in trserv --help"
for o in $options; do
  grep -qE -- "^\*$o\*" "$srcdir/docs/trserv.8.scd" || fail "trserv(8) has no entry for '$o'"
done

# Every call in trl(3)'s synopsis exists, and is described.
calls=$(sed -n '/^# SYNOPSIS/,/^# DESCRIPTION/p' "$srcdir/docs/trl.3.scd" | grep -oE '\btrl_[a-z_]+\(' | tr -d '(' | sort -u)
[ -n "$calls" ] || fail "no calls in the synopsis of trl(3)"
for f in $calls; do
  grep -qE "TRL_API [a-z_ 0-9]+\*?$f\(" "$srcdir/include/trl.h" || fail "trl(3) names $f, which trl.h does not declare"
  grep -qE "^\*$f\*\(" "$srcdir/docs/trl.3.scd" || fail "trl(3) does not describe $f"
done
echo "man pages render without warnings: ${pages[*]}"
