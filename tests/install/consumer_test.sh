#!/usr/bin/env bash
# consumer_test.sh BUILD_DIR CONSUMER_SRC LIBTRL_SO
set -euo pipefail
build=$1 src=$2 so=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
libdir=$(ls -d "$tmp"/prefix/lib*/ | head -1)
export LD_LIBRARY_PATH=$libdir

# Exported symbols of the shared library: the API only.
leaked=$(nm -D --defined-only "$so" | awk 'NF == 3 {print $3}' | grep -vE '^(trl_|tr_|g_|weekStr$)' || true)
if [ -n "$leaked" ]; then
  echo "libtrl exports names outside the API:"; echo "$leaked"; exit 1
fi
readelf -d "$so" | grep -q 'SONAME.*libtrl\.so\.1\]' || { echo "soname is not libtrl.so.1"; exit 1; }

# A C99 application through pkg-config.
export PKG_CONFIG_PATH=$libdir/pkgconfig
cc -std=c99 -Wall -Wextra -Werror -pedantic "$src/app.c" $(pkg-config --cflags --libs trl) -o "$tmp/app_pc"
TMPDIR=$tmp ZT_LOG=off "$tmp/app_pc" | tee "$tmp/out_pc"
grep -q '^office inside at 10:00 Monday: 0$' "$tmp/out_pc"

# The same application through find_package(trl CONFIG).
cmake -S "$src" -B "$tmp/cb" -G Ninja -DCMAKE_PREFIX_PATH="$tmp/prefix" >/dev/null
cmake --build "$tmp/cb" >/dev/null
TMPDIR=$tmp ZT_LOG=off "$tmp/cb/app" | grep -q '^office inside at 10:00 Monday: 0$'
echo "consumer built with pkg-config and find_package"
