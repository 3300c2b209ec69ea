# Sourced after common.sh by the install and package tests.
# check_static_link PREFIX: the consumers of consumer/ linked from C against
# the static libraries of an installed tree, once with pkg-config --static
# (a wholly static program) and once with CMake's trl::trl_static; each runs
# and needs no libtrl*.so. PKG_CONFIG_PATH (and, for an unpacked package
# tree, PKG_CONFIG_SYSROOT_DIR) must lead to the tree's trl.pc.
check_static_link() {
  local prefix=$1 here work=$tmp/static
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  mkdir -p "$work"
  local cflags libs
  cflags=$(pkg-config --cflags trl) && libs=$(pkg-config --static --libs trl) || fail "pkg-config --static trl"
  local c
  for c in app trl_only; do
    # shellcheck disable=SC2086  # the flags are words
    cc -std=c99 -Wall -Wextra -Werror -pedantic "$here/consumer/$c.c" $cflags -static $libs \
       -o "$work/$c" 2>"$work/$c.log" ||
      { cat "$work/$c.log" >&2; fail "static link of $c.c with pkg-config --static --libs trl ($libs)"; }
    readelf -d "$work/$c" | has NEEDED && fail "$c, linked with -static, still needs shared libraries"
  done
  check_static_runs "$work" "pkg-config --static"

  cmake -S "$here/static_consumer" -B "$work/cb" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >"$work/cb.log" 2>&1 ||
    { cat "$work/cb.log" >&2; fail "trl::trl_static consumer: configure"; }
  cmake --build "$work/cb" >>"$work/cb.log" 2>&1 ||
    { cat "$work/cb.log" >&2; fail "trl::trl_static consumer: link from C"; }
  for c in app trl_only; do
    readelf -d "$work/cb/$c" | has 'NEEDED.*libtrl' && fail "$c, linked with trl::trl_static, needs a libtrl*.so"
  done
  check_static_runs "$work/cb" "trl::trl_static"
}

# check_static_runs DIR HOW: the two statically linked consumers in DIR answer.
check_static_runs() {
  TMPDIR=$tmp ZT_LOG=off "$1/app" | has '^office inside at 10:00 Monday: 0$' || fail "store consumer ($2)"
  "$1/trl_only" | has '^weekday of 2026-01-05: 1$' || fail "libtrl-only consumer ($2)"
}
