#!/usr/bin/env bash
# Installs the library from a fresh build of the sources (without GoogleTest,
# as a user would build it), once static and once shared, into temporary
# prefixes; builds the consumer program against each installed copy, through
# find_package and through pkg-config with the compiler directly, and runs it.
#   run.sh SOURCE_DIR COMPILER
set -euo pipefail
src=$1
cxx=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL ($kind): $*" >&2; exit 1; }

version=$(sed -n 's/^Version: *//p' "$src/DESCRIPTION")
soversion=$(echo "$version" | cut -d. -f1,2)

for kind in static shared; do
  shared=OFF; [ "$kind" = shared ] && shared=ON
  prefix=$work/$kind/prefix
  echo "== $kind library, installed into $prefix"
  cmake -S "$src" -B "$work/$kind/build" -DCMAKE_CXX_COMPILER="$cxx" -DBUILD_SHARED_LIBS=$shared \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
  cmake --build "$work/$kind/build" -j 2 >/dev/null
  cmake --install "$work/$kind/build" >/dev/null

  # Exactly the library, its header and the two package descriptions:
  # no tests, no benchmarks.
  libdir=$(dirname "$(find "$prefix" -name veltharix.pc)")/..
  libdir=$(cd "$libdir" && pwd)
  rel=${libdir#"$prefix"/}
  if [ "$kind" = static ]; then
    libs="$rel/libveltharix.a"
  else
    libs="$rel/libveltharix.so $rel/libveltharix.so.$soversion $rel/libveltharix.so.$version"
  fi
  want=$(printf '%s\n' include/veltharix.h $libs "$rel/pkgconfig/veltharix.pc" \
    "$rel/cmake/Veltharix/VeltharixConfig.cmake" "$rel/cmake/Veltharix/VeltharixConfigVersion.cmake" \
    "$rel/cmake/Veltharix/VeltharixTargets.cmake" "$rel/cmake/Veltharix/VeltharixTargets-relwithdebinfo.cmake" |
    sort)
  got=$(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
  [ "$got" = "$want" ] || fail "installed files differ from the expected ones:
$(diff <(echo "$want") <(echo "$got") || true)"

  if [ "$kind" = shared ]; then
    so=$libdir/libveltharix.so.$version
    readelf -d "$so" | grep -q "SONAME.*\[libveltharix\.so\.$soversion\]" || fail "SONAME is not libveltharix.so.$soversion"
    # Only the public header's names are exported: no symbol of a class or
    # namespace that a private header under src/ declares.
    exported=$(nm -D -C --defined-only "$so")
    echo "$exported" | grep -q ' zelAllKnn(' || fail "zelAllKnn is not exported"
    for name in $(sed -n 's/^\(namespace\|class\|struct\) \([A-Za-z_][A-Za-z_0-9]*\).*/\2/p' "$src"/src/*/*.h | sort -u); do
      if echo "$exported" | grep -q "\b$name::"; then fail "the private $name is exported"; fi
    done
  fi

  echo "-- find_package(Veltharix CONFIG)"
  cmake -S "$src/tests/consumer" -B "$work/$kind/consumer" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$work/$kind/consumer" >/dev/null
  "$work/$kind/consumer/consumer" || fail "the find_package consumer gave wrong answers"

  echo "-- pkg-config veltharix"
  flags=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs veltharix)
  extra=()
  [ "$kind" = shared ] && extra=(-Wl,-rpath,"$libdir")
  # shellcheck disable=SC2086  # the flags are words
  "$cxx" -Wall -Wextra -o "$work/$kind/consumer-pc" "$src/tests/consumer/consumer.cpp" $flags "${extra[@]}"
  if [ "$kind" = shared ]; then
    ldd "$work/$kind/consumer-pc" | grep -q "$libdir/libveltharix.so.$soversion" ||
      fail "the pkg-config consumer does not load the installed library"
  fi
  "$work/$kind/consumer-pc" || fail "the pkg-config consumer gave wrong answers"
done
