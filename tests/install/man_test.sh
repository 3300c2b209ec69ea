#!/usr/bin/env bash
# man_test.sh BUILD_DIR SOURCE_DIR
# Installs the build into a temporary prefix and renders each man page with
# the formatter's warnings on: any warning fails. Then checks that the pages
# keep up with the tools and the header: every trctl command and every trserv
# option of their usage texts has its entry, and every call in trl(3)'s
# synopsis is declared in trl.h. Each described call is a man page name of
# its own (a link), and the event-loop calls of the examples are described.
set -euo pipefail
build=$1 srcdir=$2
. "$(dirname "$0")/common.sh"

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
man=$tmp/prefix/share/man
[ -d "$man" ] || skip "no man pages in the build (scdoc not found when it was configured)"
# Compressed as Debian installs them, wherever gzip is there to do it.
gz=
command -v gzip >/dev/null && gz=.gz
pages=(man1/trctl.1$gz man3/trl.3$gz man3/zt_thread_master.3$gz man5/trl-schedule.5$gz man8/trserv.8$gz)
for p in "${pages[@]}"; do
  [ -s "$man/$p" ] && [ ! -L "$man/$p" ] || fail "$p is not installed as a file"
  [ -z "$gz" ] || gzip -t "$man/$p" || fail "$p is not gzip-compressed"
done

if command -v man >/dev/null; then
  render() { MANWIDTH=80 man --warnings -E UTF-8 -l "$1"; }
elif command -v groff >/dev/null; then
  render() { gzip -dcf "$1" | groff -man -ww -Tutf8; }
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
  cat "$srcdir/include/trl.h" "$srcdir"/include/trl/*.h | has -E "TRL_API [a-z_ 0-9]+\*?$f\(" ||
    fail "trl(3) names $f, which trl.h does not declare"
  grep -qE "^\*$f\*\(" "$srcdir/docs/trl.3.scd" || fail "trl(3) does not describe $f"
done

# entries PAGE: the calls that a section-3 page describes in FUNCTIONS.
entries() {
  sed -n '/^# FUNCTIONS$/,/^# /p' "$srcdir/docs/$1.3.scd" | sed -nE 's/^\*([a-z_0-9]+)\*\(.*/\1/p' | sort -u
}
# Each described call is a name of its page: man finds the page under it.
# And every link in man3 is one of them.
expected=$tmp/links.expected
: >"$expected"
for page in trl zt_thread_master; do
  calls=$(entries $page)
  [ -n "$calls" ] || fail "$page(3) describes no call"
  for f in $calls; do
    echo "$f.3$gz" >>"$expected"
    [ -L "$man/man3/$f.3$gz" ] || fail "no link $f(3) to $page(3)"
    command -v man >/dev/null || continue
    found=$(man -M "$man" -w 3 "$f" 2>/dev/null) || fail "man $f finds nothing"
    [ "$(readlink -f "$found")" = "$(readlink -f "$man/man3/$page.3$gz")" ] || fail "man $f finds $found, not $page(3)"
  done
done
(cd "$man/man3" && find . -type l -printf '%f\n') | sort >"$tmp/links.installed"
sort -o "$expected" "$expected"
diff "$expected" "$tmp/links.installed" >"$tmp/links.diff" ||
  { cat "$tmp/links.diff" >&2; fail "man3 holds other links than one per described call"; }

# The event-loop calls that the examples and the README use are described
# in zt_thread_master(3), and each described one is declared in zt_thread.h.
loop_calls=$(entries zt_thread_master)
used=$(grep -rhoE '\bzt_thread_master_[a-z_]+\(' "$srcdir/examples" "$srcdir/README.md" "$srcdir/tests/install/consumer" |
       tr -d '(' | sort -u)
[ -n "$used" ] || fail "no event-loop call found in the examples"
for f in $used; do
  grep -qx "$f" <<<"$loop_calls" || fail "the examples use $f, which zt_thread_master(3) does not describe"
done
for f in $loop_calls; do
  grep -qE "ZT_PLATFORM_API [a-z_ 0-9]+\*?$f\(" "$srcdir/include/trl/platform/zt_thread.h" ||
    fail "zt_thread_master(3) describes $f, which zt_thread.h does not declare"
done

# trl(3) names the place of the installed README.
readme_path=$(grep -oE '/usr/share/doc/[a-z0-9-]+/README\.md' "$srcdir/docs/trl.3.scd" | head -1)
[ -n "$readme_path" ] || fail "trl(3) does not name the installed README"
[ -s "$tmp/prefix/${readme_path#/usr/}" ] || fail "trl(3) names $readme_path, which the install does not hold"
cmp -s "$tmp/prefix/${readme_path#/usr/}" "$srcdir/README.md" || fail "the installed README is not the README"
echo "man pages render without warnings: ${pages[*]}; $(wc -l <"$expected") call names link to their pages"
