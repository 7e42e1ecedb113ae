#!/usr/bin/env bash
# Runs a Windows program of the build under wine64 with a private prefix in
# the build folder, so that nothing outside the build is touched.
set -euo pipefail
exe=$1; shift
dir=$(cd "$(dirname "$exe")" && pwd)
build=${CORVANE_WINE_BUILD_DIR:-$dir}
while [ ! -f "$build/CMakeCache.txt" ] && [ "$build" != / ]; do build=$(dirname "$build"); done
export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEPATH="$dir"
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
exec "$wine" "$exe" "$@"
