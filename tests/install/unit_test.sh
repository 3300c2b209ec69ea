#!/usr/bin/env bash
# unit_test.sh BUILD_DIR
# Installs the build into a temporary prefix and checks trserv.service: it
# checks the schedule before the start, runs the installed trserv, tells
# systemd when ready, reloads through trctl (which waits for trserv's answer),
# restarts on failure and has its socket directory. The default schedule it
# names is installed and serves nothing, the example schedule is good, and
# the unit's own commands are run against a real trserv: a refused file
# fails both the check and the reload. Then systemd-analyze verify, where it
# is available, must have nothing to say about the unit as installed, its
# Documentation= pages included.
set -euo pipefail
build=$1
. "$(dirname "$0")/common.sh"

prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
unit=$prefix/lib/systemd/system/trserv.service
[ -s "$unit" ] || fail "trserv.service is not installed in lib/systemd/system"

# trctl's bash completion, where bash-completion loads it from.
[ -s "$prefix/share/bash-completion/completions/trctl" ] ||
  fail "the bash completion is not installed in share/bash-completion/completions/trctl"

value() { sed -n "s/^$1=//p" "$unit"; }
read -r exe schedule < <(value ExecStart)
[ "$exe" = "$prefix/bin/trserv" ] || fail "ExecStart runs '$exe', not the installed $prefix/bin/trserv"
[ -x "$exe" ] || fail "$exe is not executable"
[ "$schedule" = "$prefix/etc/trl/trserv.sched" ] || fail "the schedule is '$schedule'"
[ "$(value ExecStartPre)" = "$exe --check $schedule" ] || fail "ExecStartPre does not check the schedule"
[ "$(value ExecReload)" = "$prefix/bin/trctl reload" ] || fail "ExecReload does not run the installed trctl reload"
[ "$(value Type)" = notify ] || fail "Type is not notify"
[ "$(value Restart)" = on-failure ] || fail "Restart is not on-failure"
[ "$(value Environment)" = TMPDIR=/run/trl ] || fail "Environment does not set TMPDIR=/run/trl"
[ "$(value RuntimeDirectory)" = trl ] || fail "RuntimeDirectory is not trl (/run/trl)"
# Every user's applications reach the socket unless the operator says otherwise.
[ "$(value RuntimeDirectoryMode)" = 0755 ] || fail "RuntimeDirectoryMode is not 0755: other users cannot connect"
grep -q -- '--group NAME' "$unit" || fail "the unit does not say how to let only one group connect"
grep -q '^WantedBy=multi-user.target$' "$unit" || fail "no [Install] WantedBy"

# Documentation= names pages of this prefix, which exist.
docs=$(value Documentation)
[ -n "$docs" ] || fail "no Documentation="
if [ -d "$prefix/share/man/man8" ]; then
  for uri in $docs; do
    case $uri in
      man:"$prefix"/share/man/*) [ -s "${uri#man:}" ] || fail "Documentation= names ${uri#man:}, which is not installed" ;;
      *) fail "Documentation= entry $uri is not a page of $prefix" ;;
    esac
  done
fi

# The default schedule: installed, commented, and serving nothing; the
# example it points to is installed and good.
[ -s "$schedule" ] || fail "no default schedule at $schedule"
grep -qv '^#' "$schedule" && fail "the default schedule has lines other than comments"
"$exe" --check "$schedule" 2>&1 | has ': ok, 0 time ranges$' || fail "trserv --check does not take the default schedule"
example=$(sed -n 's/^#   \(\/.*\/examples\/trserv\.sched\)$/\1/p' "$schedule")
[ "$example" = "$prefix/share/doc/trl-tools/examples/trserv.sched" ] || fail "the default schedule points to '$example'"
"$exe" --check "$example" 2>&1 | has -E ': ok, [1-9][0-9]* time ranges$' || fail "the example schedule is not good"

# The unit's commands, against a real trserv on the default schedule.
read -r -a check_cmd < <(value ExecStartPre)
read -r -a reload_cmd < <(value ExecReload)
dir=$(mktemp -d "$tmp/run.XXXXXX")
start_server "$exe" "$schedule" "$dir"
TMPDIR=$dir "${reload_cmd[@]}" >"$tmp/reload.out" 2>&1 || { cat "$tmp/reload.out" >&2; fail "ExecReload fails on a good file"; }
printf 'time-range office-hours\n  periodic funday 08:00 to 17:30\n' >"$schedule"
"${check_cmd[@]}" >"$tmp/check.out" 2>&1 && fail "ExecStartPre passes a bad schedule"
grep -q "trserv.sched:2: " "$tmp/check.out" || fail "ExecStartPre does not name the bad line: $(cat "$tmp/check.out")"
rc=0
TMPDIR=$dir "${reload_cmd[@]}" >"$tmp/reload.out" 2>&1 || rc=$?
[ "$rc" != 0 ] || fail "ExecReload succeeds although trserv refuses the file"
grep -q "trserv.sched:2: " "$tmp/reload.out" || fail "ExecReload does not report trserv's refusal: $(cat "$tmp/reload.out")"
write_schedule "$schedule"
TMPDIR=$dir "${reload_cmd[@]}" >"$tmp/reload.out" 2>&1 || { cat "$tmp/reload.out" >&2; fail "ExecReload fails after the file was mended"; }
TMPDIR=$dir "$prefix/bin/trctl" ranges | has office-hours || fail "the reload did not load the mended file"
kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=

# Installing again keeps the operator's schedule.
cmake --install "$build" --prefix "$prefix" >/dev/null
grep -q '^time-range office-hours$' "$schedule" || fail "installing again replaced the operator's schedule"

command -v systemd-analyze >/dev/null || skip "systemd-analyze not found: the unit is not verified"
if [ -d "$prefix/share/man/man8" ]; then
  # As installed, without a MANPATH: Documentation= must resolve by itself.
  env -u MANPATH systemd-analyze verify "$unit" >"$tmp/verify.txt" 2>&1 || true
else
  systemd-analyze verify --man=no "$unit" >"$tmp/verify.txt" 2>&1 || true
fi
[ ! -s "$tmp/verify.txt" ] || { cat "$tmp/verify.txt" >&2; fail "systemd-analyze verify complains"; }
echo "trserv.service verified: $unit"
