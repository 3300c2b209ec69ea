#!/usr/bin/env bash
# unit_test.sh BUILD_DIR
# Installs the build into a temporary prefix and checks trserv.service: it
# runs the installed trserv, tells systemd when ready, reloads with SIGHUP,
# restarts on failure and has its socket directory; then systemd-analyze
# verify, where it is available, must have nothing to say about it.
set -euo pipefail
build=$1
. "$(dirname "$0")/common.sh"

prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
unit=$prefix/lib/systemd/system/trserv.service
[ -s "$unit" ] || fail "trserv.service is not installed in lib/systemd/system"

value() { sed -n "s/^$1=//p" "$unit"; }
read -r exe schedule < <(value ExecStart)
[ "$exe" = "$prefix/bin/trserv" ] || fail "ExecStart runs '$exe', not the installed $prefix/bin/trserv"
[ -x "$exe" ] || fail "$exe is not executable"
[ "$schedule" = "$prefix/etc/trl/trserv.sched" ] || fail "the schedule is '$schedule'"
[ "$(value Type)" = notify ] || fail "Type is not notify"
[ "$(value ExecReload)" = '/bin/kill -HUP $MAINPID' ] || fail "ExecReload does not send SIGHUP"
[ "$(value Restart)" = on-failure ] || fail "Restart is not on-failure"
[ "$(value Environment)" = TMPDIR=/run/trl ] || fail "Environment does not set TMPDIR=/run/trl"
[ "$(value RuntimeDirectory)" = trl ] || fail "RuntimeDirectory is not trl (/run/trl)"
# Every user's applications reach the socket unless the operator says otherwise.
[ "$(value RuntimeDirectoryMode)" = 0755 ] || fail "RuntimeDirectoryMode is not 0755: other users cannot connect"
grep -q -- '--group NAME' "$unit" || fail "the unit does not say how to let only one group connect"
grep -q '^WantedBy=multi-user.target$' "$unit" || fail "no [Install] WantedBy"

command -v systemd-analyze >/dev/null || skip "systemd-analyze not found: the unit is not verified"
if [ -d "$prefix/share/man/man8" ]; then
  # Its Documentation= pages are looked up among the installed ones.
  MANPATH=$prefix/share/man systemd-analyze verify "$unit" >"$tmp/verify.txt" 2>&1 || true
else
  systemd-analyze verify --man=no "$unit" >"$tmp/verify.txt" 2>&1 || true
fi
[ ! -s "$tmp/verify.txt" ] || { cat "$tmp/verify.txt" >&2; fail "systemd-analyze verify complains"; }
echo "trserv.service verified: $unit"
