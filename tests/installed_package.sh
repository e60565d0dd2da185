#!/usr/bin/env bash
# The installed package, used from outside the tree: installs the build into a temporary prefix,
# builds examples/document_road.c against it twice (the CMake package through find_package, and
# pkg-config with the compiler alone), and runs both builds down the document road.
#   installed_package.sh BUILD_DIR SOURCE_DIR RMSERVER DRIVER [CFLAGS]
set -euo pipefail
build=$1 source=$2 rmserver=$3 driver=$4 cflags=${5:-}
prefix=$(mktemp -d "${TMPDIR:-/tmp}/zorinstall-XXXXXX")
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix/usr" >/dev/null
for f in include/zorclient.h lib/libzorclient.so lib/ZORPERR.H lib/pkgconfig/zorclient.pc \
         lib/cmake/zorclient/zorclientConfig.cmake lib/cmake/zorclient/zorclientConfigVersion.cmake; do
  [ -e "$prefix/usr/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
grep -qx '#define ZOR_RC_OK 0' "$prefix/usr/lib/ZORPERR.H" || { echo "ZORPERR.H lacks its codes" >&2; exit 1; }

# find_package(zorclient) from the examples' own CMake project.
cmake -S "$source/examples" -B "$prefix/cmake-build" -DCMAKE_PREFIX_PATH="$prefix/usr" \
      -DCMAKE_C_FLAGS="$cflags -Wall -Wextra -Werror" >/dev/null
cmake --build "$prefix/cmake-build" >/dev/null

# pkg-config: nothing but the installed header and library.
export PKG_CONFIG_PATH="$prefix/usr/lib/pkgconfig"
libdir=$(pkg-config --variable=libdir zorclient)
# shellcheck disable=SC2046,SC2086
cc $cflags -std=c11 -Wall -Wextra -Werror $(pkg-config --cflags zorclient) "$source/examples/document_road.c" \
   $(pkg-config --libs zorclient) -Wl,-rpath,"$libdir" -o "$prefix/road-pkgconfig"

"$source/examples/road.sh" "$prefix/cmake-build/document_road" "$rmserver" "$driver" 1
"$source/examples/road.sh" "$prefix/road-pkgconfig" "$rmserver" "$driver" 1
