#!/usr/bin/env bash
# Runs the Linux app build's runner from its bundle (tests/app_build_linux)
# and reads the plugin library it bundles: the registrant's call registers
# the plugin and the plugin answers; the library exports its entry point
# and nothing else, and depends on the engine library, not on anything of
# the Windows embedding.
#   run_check.sh BUILD_DIR
set -uo pipefail

[[ $# -eq 1 ]] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
bundle=$1/bundle
plugin=$bundle/lib/libcorvane_plugin.so
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

[[ -f $plugin ]] || { echo "FAIL: no $plugin" >&2; exit 1; }
[[ -f $bundle/lib/libflutter_linux_gtk.so ]] || fail "the engine library is not bundled"

out=$(G_SLICE=always-malloc timeout 60 "$bundle/corvane_linux_app" 2>&1) || fail "the runner failed: $out"
echo "$out"
grep -qx "registered" <<<"$out" || fail "the runner did not register the plugin"
grep -qx "getKnownMeetingApps answered 14 apps" <<<"$out" || fail "no answer of the 14 Linux defaults"

# Only the entry point, beside the symbols every shared library has.
exports=$(nm -D --defined-only "$plugin" | awk '{print $3}' | grep -vxE '_edata|_end|__bss_start|_init|_fini' | sort)
[[ $exports == corvane_plugin_register_with_registrar ]] ||
  fail "exports other than the entry point: $(tr '\n' ' ' <<<"$exports")"

needed=$(readelf -d "$plugin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
grep -qx libflutter_linux_gtk.so <<<"$needed" || fail "does not link the engine library"
! grep -q flutter_windows <<<"$needed" || fail "links the Windows embedding"
grep -q '^libpulse\.so' <<<"$needed" || fail "does not link libpulse"

[[ $status -eq 0 ]] && echo "checked the bundle in $bundle"
exit $status
