#!/usr/bin/env bash
# deb_test.sh BUILD_DIR CONSUMER_SRC README
# Makes the Debian packages of a build with CPack (into a scratch directory),
# checks each package's contents and dependencies, unpacks all three into a
# scratch root and builds and runs the consumers against them, with
# pkg-config and with find_package, without LD_LIBRARY_PATH.
set -euo pipefail
build=$1 src=$2 readme=$3
. "$(dirname "$0")/common.sh"

for tool in cpack dpkg-deb; do command -v $tool >/dev/null || skip "$tool not found"; done
grep -q '^TRL_SCDOC:FILEPATH=/' "$build/CMakeCache.txt" ||
  skip "the build has no man pages (scdoc not found when it was configured): the packages would lack them"

cpack --config "$build/CPackConfig.cmake" -B "$tmp/packages" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log" >&2; fail "cpack"; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
pkg() { echo "$tmp/packages/${1}_${version}_${arch}.deb"; }
for p in libtrl1 libtrl-dev trl-tools; do [ -f "$(pkg $p)" ] || fail "no package $(basename "$(pkg $p)")"; done
[ "$(ls "$tmp/packages"/*.deb | wc -l)" = 3 ] || fail "more packages than libtrl1, libtrl-dev and trl-tools"

# check_contents PACKAGE PATTERN...: every file or link of the package matches
# one of the patterns (extended regular expressions on the path), and every
# pattern matches something.
check_contents() {
  local p=$1; shift
  dpkg-deb -c "$(pkg "$p")" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' >"$tmp/$p.list"
  local path pattern
  while read -r path; do
    local known=
    for pattern in "$@"; do [[ $path =~ ^$pattern$ ]] && known=1 && break; done
    [ -n "$known" ] || fail "$p holds $path, which belongs to no part of it"
  done <"$tmp/$p.list"
  for pattern in "$@"; do
    grep -qE "^$pattern$" "$tmp/$p.list" || fail "$p lacks $pattern"
  done
}
lib='usr/lib(/[a-z0-9_-]+-linux-gnu[a-z0-9_]*)?'
check_contents libtrl1 "$lib/libtrl\.so\.1" "$lib/libtrl\.so\.$version" \
  "$lib/libtrl_host_platform\.so\.1" "$lib/libtrl_host_platform\.so\.$version"
check_contents libtrl-dev usr/include/trl\.h usr/include/trl/tr_protocol\.h usr/include/trl/platform/zt_log\.h \
  usr/include/trl/platform/zt_thread\.h usr/include/trl/platform/zt_message_client\.h \
  "$lib/libtrl\.so" "$lib/libtrl_host_platform\.so" "$lib/libtrl\.a" "$lib/libtrl_host_platform\.a" \
  "$lib/pkgconfig/trl\.pc" "$lib/cmake/trl/trlConfig\.cmake" "$lib/cmake/trl/trlConfigVersion\.cmake" \
  "$lib/cmake/trl/trlTargets\.cmake" "$lib/cmake/trl/trlTargets-[a-z]+\.cmake" usr/share/man/man3/trl\.3
check_contents trl-tools usr/bin/trserv usr/bin/trctl usr/share/man/man1/trctl\.1 \
  usr/share/man/man5/trl-schedule\.5 usr/share/man/man8/trserv\.8 usr/lib/systemd/system/trserv\.service

for p in libtrl-dev trl-tools; do
  dpkg-deb -f "$(pkg $p)" Depends | grep -qE "(^|, )libtrl1 \(= $version\)(,|$)" ||
    fail "$p does not depend on libtrl1 (= $version): $(dpkg-deb -f "$(pkg $p)" Depends)"
done
dpkg-deb -f "$(pkg libtrl1)" Depends | grep -q libtrl && fail "libtrl1 depends on one of its siblings"
dpkg-deb -f "$(pkg libtrl-dev)" Section | grep -qx libdevel || fail "libtrl-dev is not in section libdevel"

# The unit of the package runs /usr/bin/trserv.
dpkg-deb --fsys-tarfile "$(pkg trl-tools)" | tar -xO ./usr/lib/systemd/system/trserv.service |
  grep -qx 'ExecStart=/usr/bin/trserv /etc/trl/trserv.sched' || fail "the packaged unit does not run /usr/bin/trserv"

root=$tmp/root
for p in libtrl1 libtrl-dev trl-tools; do dpkg-deb -x "$(pkg $p)" "$root"; done
check_consumers "$root/usr" "$root/usr/bin/trserv" "$src" "$readme"
echo "packages checked, consumers built and run against them: $(cd "$tmp/packages" && echo *.deb)"
