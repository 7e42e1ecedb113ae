#!/usr/bin/env bash
# Reads the PE headers of the Windows build's programs and libraries and
# checks what they export and import: the plugin DLL exports its entry point
# and nothing else, and nothing depends on the MinGW runtime DLLs
# (libstdc++, libgcc, winpthread), which an app does not ship.
#
# usage: check_binaries.sh OBJDUMP PLUGIN_DLL DLL_TEST_EXE
set -euo pipefail

objdump=$1
plugin=$2
dll_test=$3
bin=$(dirname "$plugin")
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

exported_names() {
  "$objdump" -p "$1" | awk '
    /^\[Ordinal\/Name Pointer\] Table/ { table = 1; next }
    table && /^[ \t]*\[ *[0-9]+\]/ { sub(/^[ \t]*\[ *[0-9]+\][ \t]*/, ""); print; next }
    table { table = 0 }'
}

imported_dlls() {
  "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p'
}

is_system_dll() {
  case "${1,,}" in
    kernel32.dll | kernelbase.dll | ntdll.dll | user32.dll | gdi32.dll | \
      advapi32.dll | ole32.dll | oleaut32.dll | combase.dll | shell32.dll | \
      shlwapi.dll | msvcrt.dll | ucrtbase.dll | ws2_32.dll | bcrypt.dll | \
      rpcrt4.dll | version.dll | api-ms-win-*.dll)
      return 0 ;;
  esac
  return 1
}

# Checks that every import of $1 is a system DLL or one of the names that
# follow.
check_imports() {
  local file=$1
  shift
  local dlls
  if ! dlls=$(imported_dlls "$file"); then
    fail "$(basename "$file") cannot be read"
    return
  fi
  if [ -z "$dlls" ]; then
    fail "$(basename "$file"): no imports read"
    return
  fi
  local dll allowed ok
  while read -r dll; do
    ok=no
    if is_system_dll "$dll"; then
      ok=yes
    fi
    for allowed in "$@"; do
      if [ "${dll,,}" = "${allowed,,}" ]; then
        ok=yes
      fi
    done
    if [ $ok = no ]; then
      fail "$(basename "$file") imports $dll"
    fi
  done <<<"$dlls"
}

exports=$(exported_names "$plugin")
if [ "$exports" != "CorvanePluginRegisterWithRegistrar" ]; then
  fail "corvane_plugin.dll exports [${exports//$'\n'/, }], expected only CorvanePluginRegisterWithRegistrar"
fi
check_imports "$plugin" flutter_windows.dll
if ! imported_dlls "$plugin" | grep -qix flutter_windows.dll; then
  fail "corvane_plugin.dll does not import flutter_windows.dll"
fi

if ! imported_dlls "$dll_test" | grep -qix corvane_plugin.dll; then
  fail "$(basename "$dll_test") does not load corvane_plugin.dll"
fi

# The suites run under Wine from this folder with nothing else on their DLL
# path, so a runtime DLL must not be here either for their passing to show
# that they need none.
for runtime in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  if [ -e "$bin/$runtime" ]; then
    fail "$runtime lies beside the programs"
  fi
done

checked=0
for file in "$bin"/*.exe "$bin"/*.dll; do
  [ -e "$file" ] || continue
  check_imports "$file" flutter_windows.dll corvane_plugin.dll
  checked=$((checked + 1))
done

echo "checked $checked binaries in $bin"
[ $failures -eq 0 ]
