#!/usr/bin/env bash
# The whole chain on this machine: trserv on the example schedule in a private
# temporary directory, the example application watching its names, a week
# grid, why one range answers as it does, what a reload of an edited
# schedule will change, the reload whose changes the application is called
# back with, and the application's table printed on request. Usage: examples/demo.sh [BUILD_DIR]   (default: build)
set -euo pipefail

build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
trserv=$build/tools/trserv/trserv
trctl=$build/tools/trctl/trctl
app=$build/examples/trl_demo_app
for f in "$trserv" "$trctl" "$app"; do
  [ -x "$f" ] || { echo "demo: $f is missing; build first (make)" >&2; exit 2; }
done
trserv=$(cd "$(dirname "$trserv")" && pwd)/trserv
trctl=$(cd "$(dirname "$trctl")" && pwd)/trctl
app=$(cd "$(dirname "$app")" && pwd)/trl_demo_app

dir=$(mktemp -d "${TMPDIR:-/tmp}/trl-demo.XXXXXX")
server_pid=
app_pid=
cleanup() {
  # Only the two processes this script started, by their ids.
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
export TMPDIR=$dir

step() { printf '\n== %s\n' "$*"; }
# Waits up to 5 seconds for a command to succeed.
wait_for() {
  for _ in $(seq 50); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "demo: timed out waiting for: $*" >&2
  return 1
}

cp "$here/schedules/demo.sched" "$dir/schedule"
step "trctl check: the example schedule"
"$trctl" check "$dir/schedule"

step "trserv serves it on \$TMPDIR/tr/.trserv"
"$trserv" "$dir/schedule" 2>"$dir/trserv.log" &
server_pid=$!
wait_for test -S "$dir/tr/.trctl"

step "the example application watches its names and prints whether now is inside"
# Its log lines go to a file here (not syslog); trctl show reads the copy
# its host log keeps under $TMPDIR/tr/log.
ZT_LOG=stderr "$app" 2>"$dir/app.log" &
app_pid=$!
bound_all() { "$trctl" clients | grep -q 'bindings 4:'; }
wait_for bound_all
sleep 0.3
"$trctl" clients

step "trctl week: office-hours this week"
"$trctl" week "$dir/schedule" office-hours

step "trctl explain: why office-hours answers as it does now (exit 0 inside, 1 outside)"
rc=0
"$trctl" explain "$dir/schedule" office-hours || rc=$?
[ "$rc" -le 1 ] || { echo "demo: trctl explain exited $rc" >&2; exit 1; }

step "edit the schedule; trctl diff --server: what the reload will change (exit 1: something)"
cp "$here/schedules/demo-reloaded.sched" "$dir/schedule"
rc=0
"$trctl" diff --server "$dir/schedule" || rc=$?
[ "$rc" -eq 1 ] || { echo "demo: trctl diff exited $rc, expected 1" >&2; exit 1; }

step "reload: the application is called back with each change"
"$trctl" reload
sleep 0.5

step "trctl show: the application prints its table, and trctl prints it here"
"$trctl" show trl_demo_app table

step "stop"
kill "$app_pid"; wait "$app_pid" || true; app_pid=
kill "$server_pid"; wait "$server_pid" || true; server_pid=
echo "server log:"
sed 's/^/  /' "$dir/trserv.log"
