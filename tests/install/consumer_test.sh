#!/usr/bin/env bash
# consumer_test.sh BUILD_DIR CONSUMER_SRC LIBTRL_SO README
# Installs the build into a temporary prefix; checks what the shared library
# exports; builds the consumers as the README shows, with pkg-config and with
# find_package, and runs them (the README example against the installed
# trserv) without LD_LIBRARY_PATH; checks pkg-config's paths and links the
# consumers statically from C.
set -euo pipefail
build=$1 src=$2 so=$3 readme=$4
. "$(dirname "$0")/common.sh"

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
prefix=$tmp/prefix
libdir=$(libdir_of "$prefix")

# Exported symbols of the shared library: the API only.
leaked=$(nm -D --defined-only "$so" | awk 'NF == 3 {print $3}' | grep -vE '^(trl_|tr_|g_|weekStr$)' || true)
[ -z "$leaked" ] || fail "libtrl exports names outside the API: $leaked"
readelf -d "$so" | has 'SONAME.*libtrl\.so\.1\]' || fail "soname is not libtrl.so.1"

# The installed tools run from the prefix.
[ -x "$prefix/bin/trserv" ] && [ -x "$prefix/bin/trctl" ] || fail "trserv and trctl are not installed in bin/"
write_schedule "$tmp/check.sched"
"$prefix/bin/trctl" check "$tmp/check.sched" | has ': ok, 1 time range, 1 period$' ||
  fail "the installed trctl does not check a schedule"

check_consumers "$prefix" "$prefix/bin/trserv" "$src" "$readme"

# pkg-config's paths are plain absolute paths of the prefix, however
# PKG_CONFIG_PATH is spelled; a static link from C gets the C++ runtime.
for spelling in "$libdir/pkgconfig" "$libdir/./pkgconfig/" "$libdir//pkgconfig"; do
  flags=$(PKG_CONFIG_PATH=$spelling pkg-config --cflags --static --libs trl) || fail "pkg-config with $spelling"
  pc_libdir=$(PKG_CONFIG_PATH=$spelling pkg-config --variable=libdir trl)
  for path in $flags $pc_libdir; do
    case ${path#-[IL]} in //* | *//* | */./* | */../* | */. | */.. | */) fail "pkg-config ($spelling) gives $path" ;; esac
  done
  for want in "-I$prefix/include" "-I$prefix/include/trl/platform" "-L$libdir"; do
    [[ " $flags " == *" $want "* ]] || fail "pkg-config ($spelling) gives '$flags', without $want"
  done
  [ "$pc_libdir" = "$libdir" ] || fail "pkg-config ($spelling) gives libdir $pc_libdir, not $libdir"
done
. "$(dirname "$0")/static_link.sh"
export PKG_CONFIG_PATH=$libdir/pkgconfig
check_static_link "$prefix"
echo "consumers built with pkg-config and find_package and run from $libdir"
