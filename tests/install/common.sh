# Sourced by the install and package tests: a private scratch directory, and
# helpers to install, find an installed tree's parts and start a server.
# Nothing here may lean on LD_LIBRARY_PATH: installed programs must find
# their libraries themselves.
unset LD_LIBRARY_PATH
tmp=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIPPED: $*"; exit 77; }
# has [GREP OPTIONS] PATTERN: standard input holds a matching line. Reads all
# of it, so that under pipefail the writer is never stopped by SIGPIPE when a
# match comes early (grep -q would leave a writer of several writes failing).
has() { grep "$@" >/dev/null; }

# A command that ends the script through set -e names itself, its place and
# its status, so that no failure is silent. Inside a command substitution,
# where a failure does not end the script, the command that uses the
# substitution reports instead.
set -E
trap 'rc=$?; [ "$BASH_SUBSHELL" = 0 ] &&
  echo "FAIL: ${BASH_SOURCE[0]##*/}:$LINENO: $BASH_COMMAND (exit $rc)" >&2' ERR

# The library directory of an installed tree: where its trl.pc lies.
libdir_of() {
  local pc
  pc=$(find "$1" -name trl.pc -path '*/pkgconfig/*' -print -quit)
  [ -n "$pc" ] || fail "no pkgconfig/trl.pc under $1"
  (cd "$(dirname "$pc")/.." && pwd)
}

# The README's C example, between its markers.
readme_example() {
  sed -n '/^<!-- example: begin -->$/,/^<!-- example: end -->$/p' "$1" | sed '1,2d;$d' | sed '$d'
}

# The README's pkg-config command line for a consumer.
readme_cc_line() {
  grep -E '^    cc -std=c99 app\.c ' "$1" | head -1 | sed 's/^    //'
}

# start_server TRSERV SCHEDULE DIR: trserv on a schedule, TMPDIR=DIR, until
# its client socket exists.
start_server() {
  TMPDIR=$3 "$1" "$2" 2>"$3/trserv.log" &
  server_pid=$!
  for _ in $(seq 100); do
    [ -S "$3/tr/.trserv" ] && return 0
    kill -0 "$server_pid" 2>/dev/null || { cat "$3/trserv.log" >&2; fail "trserv did not start"; }
    sleep 0.05
  done
  fail "trserv did not listen within 5 seconds"
}

# A schedule whose office-hours holds every minute of every day.
write_schedule() {
  cat >"$1" <<'SCHED'
time-range office-hours
  periodic daily 00:00 to 23:59
SCHED
}

# run_example APP TRSERV: the README example against a real server in a
# private directory. It waits for the watch's first known answer, which
# must be inside: the schedule holds at every minute, and the closed window
# that the server sends ahead of a range's periods must not show through.
run_example() {
  local dir
  dir=$(mktemp -d "$tmp/run.XXXXXX")
  write_schedule "$dir/schedule"
  start_server "$2" "$dir/schedule" "$dir"
  local out
  out=$(TMPDIR=$dir ZT_LOG=off "$1" 2>"$dir/example.err") ||
    fail "$1 failed (exit $?): '$out' $(cat "$dir/example.err")"
  [ "$out" = inside ] || fail "$1 printed '$out' $(cat "$dir/example.err")"
  kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=
  echo "$1: $out"
}

# check_consumers PREFIX TRSERV CONSUMER_SRC README: the README example, the
# store consumer and a consumer of libtrl alone, built with the README's
# pkg-config line and with find_package, and run without LD_LIBRARY_PATH.
check_consumers() {
  local prefix=$1 trserv=$2 src=$3 readme=$4 libdir line
  libdir=$(libdir_of "$prefix")
  local work=$tmp/consumers
  mkdir -p "$work/example" "$work/store" "$work/trl_only"
  readme_example "$readme" >"$work/example/app.c"
  [ -s "$work/example/app.c" ] || fail "no C example between the README's markers"
  cp "$src/app.c" "$work/store/app.c"
  cp "$src/trl_only.c" "$work/trl_only/app.c"
  line=$(readme_cc_line "$readme")
  [ -n "$line" ] || fail "no pkg-config command line in the README"

  export PKG_CONFIG_PATH=$libdir/pkgconfig
  local flags="-Wall -Wextra -Werror -pedantic"
  (cd "$work/example" && eval "$line $flags -o app") || fail "README example: $line"
  (cd "$work/store" && eval "$line $flags -o app") || fail "store consumer: $line"
  # --as-needed: the consumer's only direct need is libtrl.so.1, whose need
  # of the platform library is found through libtrl's own RUNPATH.
  (cd "$work/trl_only" && eval "$line $flags -Wl,--as-needed -o app") || fail "libtrl-only consumer: $line"
  readelf -d "$work/trl_only/app" | has 'NEEDED.*libtrl_host_platform' &&
    fail "the libtrl-only consumer needs the platform library directly: it proves nothing"

  run_example "$work/example/app" "$trserv"
  TMPDIR=$tmp ZT_LOG=off "$work/store/app" | has '^office inside at 10:00 Monday: 0$' ||
    fail "store consumer (pkg-config)"
  "$work/trl_only/app" | has '^weekday of 2026-01-05: 1$' || fail "libtrl-only consumer (pkg-config)"

  cmake -S "$src" -B "$work/cb" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
        -DTRL_README_EXAMPLE="$work/example/app.c" >"$work/cb.log" 2>&1 ||
    { cat "$work/cb.log" >&2; fail "find_package consumer: configure"; }
  cmake --build "$work/cb" >>"$work/cb.log" 2>&1 || { cat "$work/cb.log" >&2; fail "find_package consumer: build"; }
  run_example "$work/cb/example" "$trserv"
  TMPDIR=$tmp ZT_LOG=off "$work/cb/app" | has '^office inside at 10:00 Monday: 0$' ||
    fail "store consumer (find_package)"
  "$work/cb/trl_only" | has '^weekday of 2026-01-05: 1$' || fail "libtrl-only consumer (find_package)"
}
