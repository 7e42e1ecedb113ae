#!/usr/bin/env bash
# Runs the app build's runner under Wine and reads the plugin DLL that the
# app's build made: registration answers a method call, and the DLL exports
# its entry point alone and needs no runtime DLL.
#
# usage: run_check.sh APP_BUILD_DIR OBJDUMP
# WINEPREFIX may name an existing prefix to reuse; otherwise one is made in
# APP_BUILD_DIR.
set -euo pipefail
build=$(cd "$1" && pwd)
objdump=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
runner=$build/runner/corvane_app_runner.exe
plugin=$build/runner/corvane_plugin.dll

status=0
if ! output=$(timeout --kill-after=10 120 bash "$root/cmake/wine-run.sh" "$runner" 2>/dev/null); then
  status=1
fi
printf '%s\n' "$output"
if [ $status -ne 0 ] || ! grep -q '^getKnownMeetingApps answered' <<<"$output"; then
  echo "FAIL: the app's runner did not get an answer from the plugin"
  exit 1
fi
bash "$root/tests/plugin_dll/check_binaries.sh" "$objdump" "$plugin" "$runner"
