#!/usr/bin/env bash
# deb_test.sh BUILD_DIR CONSUMER_SRC README
# Makes the Debian packages of a build with CPack (into a scratch directory),
# checks each package's contents, control files, dependencies and
# descriptions, runs lintian on them when it is installed (any error fails),
# unpacks all three into a scratch root and builds and runs the consumers
# against them, with pkg-config and with find_package, without
# LD_LIBRARY_PATH, and statically from C.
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
# field PACKAGE NAME: a control field. Its output is tested after dpkg-deb
# has ended, never by a reader that stops early: dpkg-deb writes a field line
# by line, and one that finds its pipe closed dies of SIGPIPE, which set -e
# and pipefail would turn into a silent exit.
field() { dpkg-deb -f "$(pkg "$1")" "$2"; }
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
# Each package's copyright file and changelog; the README with the
# development files and the tools.
doc() { echo "usr/share/doc/$1/copyright" "usr/share/doc/$1/changelog\.gz" "${@:2}"; }
# shellcheck disable=SC2046  # doc gives several patterns
check_contents libtrl1 "$lib/libtrl\.so\.1" "$lib/libtrl\.so\.$version" \
  "$lib/libtrl_host_platform\.so\.1" "$lib/libtrl_host_platform\.so\.$version" $(doc libtrl1)
# shellcheck disable=SC2046
check_contents libtrl-dev usr/include/trl\.h usr/include/trl/tr_protocol\.h \
  usr/include/trl/records\.h usr/include/trl/store\.h usr/include/trl/membership\.h usr/include/trl/codec\.h \
  usr/include/trl/client\.h usr/include/trl/diag\.h usr/include/trl/platform/zt_log\.h \
  usr/include/trl/platform/zt_thread\.h usr/include/trl/platform/zt_message_client\.h \
  "$lib/libtrl\.so" "$lib/libtrl_host_platform\.so" "$lib/libtrl\.a" "$lib/libtrl_host_platform\.a" \
  "$lib/pkgconfig/trl\.pc" "$lib/cmake/trl/trlConfig\.cmake" "$lib/cmake/trl/trlConfigVersion\.cmake" \
  "$lib/cmake/trl/trlTargets\.cmake" "$lib/cmake/trl/trlTargets-[a-z]+\.cmake" \
  usr/share/man/man3/trl\.3\.gz usr/share/man/man3/zt_thread_master\.3\.gz \
  'usr/share/man/man3/(trl|zt_thread_master)_[a-z_]+\.3\.gz' $(doc libtrl-dev 'usr/share/doc/libtrl-dev/README\.md')
# shellcheck disable=SC2046
check_contents trl-tools usr/bin/trserv usr/bin/trctl usr/share/man/man1/trctl\.1\.gz \
  usr/share/man/man5/trl-schedule\.5\.gz usr/share/man/man8/trserv\.8\.gz usr/lib/systemd/system/trserv\.service \
  etc/trl/trserv\.sched usr/share/doc/trl-tools/examples/trserv\.sched \
  usr/share/bash-completion/completions/trctl \
  $(doc trl-tools 'usr/share/doc/trl-tools/README\.md')

# Control files: ldconfig by trigger, the default schedule a conffile.
grep -qx 'activate-noawait ldconfig' <<<"$(dpkg-deb -I "$(pkg libtrl1)" triggers 2>/dev/null)" ||
  fail "libtrl1 has no ldconfig trigger"
[ "$(dpkg-deb -I "$(pkg trl-tools)" conffiles 2>/dev/null)" = /etc/trl/trserv.sched ] ||
  fail "trl-tools does not mark /etc/trl/trserv.sched, and only it, as a conffile"

# Each package its own synopsis and description.
synopses=$(for p in libtrl1 libtrl-dev trl-tools; do field $p Description | sed -n 1p; done)
[ "$(sort -u <<<"$synopses" | wc -l)" = 3 ] || fail "the packages share a synopsis: $synopses"
descriptions=$(for p in libtrl1 libtrl-dev trl-tools; do field $p Description | sed 1d | md5sum; done)
[ "$(sort -u <<<"$descriptions" | wc -l)" = 3 ] || fail "the packages share a description"

for p in libtrl-dev trl-tools; do
  depends=$(field $p Depends)
  grep -qE "(^|, )libtrl1 \(= $version\)(,|$)" <<<"$depends" ||
    fail "$p does not depend on libtrl1 (= $version): $depends"
done
grep -q libtrl <<<"$(field libtrl1 Depends)" && fail "libtrl1 depends on one of its siblings"
[ "$(field libtrl-dev Section)" = libdevel ] || fail "libtrl-dev is not in section libdevel"

# The unit of the package runs /usr/bin/trserv, checks before and reloads
# through trctl.
dpkg-deb --fsys-tarfile "$(pkg trl-tools)" >"$tmp/trl-tools.tar"
tar -xOf "$tmp/trl-tools.tar" ./usr/lib/systemd/system/trserv.service >"$tmp/unit"
grep -qx 'ExecStart=/usr/bin/trserv /etc/trl/trserv.sched' "$tmp/unit" || fail "the packaged unit does not run /usr/bin/trserv"
grep -qx 'ExecStartPre=/usr/bin/trserv --check /etc/trl/trserv.sched' "$tmp/unit" ||
  fail "the packaged unit does not check /etc/trl/trserv.sched before the start"
grep -qx 'ExecReload=/usr/bin/trctl reload' "$tmp/unit" || fail "the packaged unit does not reload with /usr/bin/trctl"
grep -qx 'Documentation=man:trserv(8) man:trl-schedule(5) man:trctl(1)' "$tmp/unit" ||
  fail "the packaged unit's Documentation= does not name the pages by name and section"

root=$tmp/root
for p in libtrl1 libtrl-dev trl-tools; do dpkg-deb -x "$(pkg $p)" "$root"; done

# The same copyright file in each package; each changelog is a Debian one
# for this version, compressed without a time stamp; the binaries are stripped.
for p in libtrl-dev trl-tools; do
  cmp -s "$root/usr/share/doc/libtrl1/copyright" "$root/usr/share/doc/$p/copyright" ||
    fail "$p has another copyright file than libtrl1"
done
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' \
  "$root/usr/share/doc/libtrl1/copyright" || fail "the copyright file is not machine-readable"
for p in libtrl1 libtrl-dev trl-tools; do
  log=$root/usr/share/doc/$p/changelog.gz
  gzip -t "$log" || fail "$p: changelog.gz is not gzip"
  [ "$(od -An -tx1 -j4 -N4 "$log" | tr -d ' ')" = 00000000 ] || fail "$p: changelog.gz carries a time stamp"
  [[ $(gzip -dc "$log" | sed -n 1p) == "trl ($version) "* ]] || fail "$p: the changelog does not start with version $version"
done
for f in "$root"/usr/bin/trserv "$root"/usr/bin/trctl "$root"/usr/lib/*/libtrl*.so.$version "$root"/usr/lib/libtrl*.so.$version; do
  [ -e "$f" ] || continue
  grep -qE '\.(symtab|debug_info)\b' <<<"$(readelf -S "$f")" && fail "$(basename "$f") is not stripped"
done

for l in "$root"/usr/share/man/man3/*.3.gz; do
  [ ! -L "$l" ] || [ -f "$(readlink -f "$l")" ] || fail "$(basename "$l") links to no page of libtrl-dev"
done

# The bash completion, where bash-completion loads it from, completes trctl
# once sourced.
completion=$root/usr/share/bash-completion/completions/trctl
[ "$(bash --norc --noprofile -c '. "$1" && complete -p trctl' _ "$completion")" = 'complete -F _trctl trctl' ] ||
  fail "the packaged bash completion does not complete trctl"

# The default schedule serves nothing and the example is good, as trserv
# checks them.
grep -q ': ok, 0 time ranges$' <<<"$("$root/usr/bin/trserv" --check "$root/etc/trl/trserv.sched" 2>&1)" ||
  fail "trserv does not take the packaged default schedule"
grep -qE ': ok, [1-9][0-9]* time ranges$' \
  <<<"$("$root/usr/bin/trserv" --check "$root/usr/share/doc/trl-tools/examples/trserv.sched" 2>&1)" ||
  fail "the packaged example schedule is not good"

# lintian, when installed: no error. The build's default maintainer address
# (no real host) is an error that only the one who builds can mend, by
# setting TRL_PACKAGE_MAINTAINER; it is named and passed over here.
if command -v lintian >/dev/null; then
  suppress=
  maintainer=$(field libtrl1 Maintainer)
  if [[ $maintainer == *@localhost\> ]]; then
    suppress=--suppress-tags=bogus-mail-host,bogus-mail-host-in-debian-changelog
    echo "note: the maintainer is the default '$maintainer': set TRL_PACKAGE_MAINTAINER"
  fi
  rc=0
  lintian --fail-on error $suppress "$(pkg libtrl1)" "$(pkg libtrl-dev)" "$(pkg trl-tools)" >"$tmp/lintian.txt" 2>&1 || rc=$?
  grep -E '^[EW]: ' "$tmp/lintian.txt" || true
  case $rc in
    0) ;;
    1) fail "lintian reports errors" ;;
    *) cat "$tmp/lintian.txt" >&2; fail "lintian did not run (exit $rc)" ;;
  esac
else
  echo "lintian not found: the packages are not linted"
fi

# pkg-config of the unpacked tree: its prefix is /usr, found under the root.
export PKG_CONFIG_SYSROOT_DIR=$root
check_consumers "$root/usr" "$root/usr/bin/trserv" "$src" "$readme"
. "$(dirname "$0")/static_link.sh"
check_static_link "$root/usr"
echo "packages checked, consumers built and run against them: $(cd "$tmp/packages" && echo *.deb)"
