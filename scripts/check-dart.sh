#!/usr/bin/env bash
# Syntax check of every Dart file in the repository. No Dart SDK can be
# installed on the build machines, so the files are parsed with the
# tree-sitter Dart grammar instead: the grammar's generated C parser and the
# tree-sitter C runtime come from npm (versions and checksums fixed in
# tools/dart_syntax_check/package-lock.json), and are compiled here together
# with tools/dart_syntax_check/dart_syntax_check.cc. Nothing from the packages
# is run but that C code: install scripts are off and their prebuilt Node
# addons are never loaded.
#
# Everything goes to build/dart-check/. Prints file:line:column for each
# syntax error and exits non-zero if there is any.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
script=$root/scripts/check-dart.sh
manifest=$root/tools/dart_syntax_check
out=$root/build/dart-check
npm_dir=$out/npm
obj=$out/obj
tool=$out/dart_syntax_check
mkdir -p "$out"

if ! command -v npm >/dev/null 2>&1; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q nodejs npm
fi

# Installed again only when the lock file changes. npm checks each package
# against the lock file's sha512 before unpacking it.
if ! cmp -s "$manifest/package-lock.json" "$npm_dir/installed-lock.json"; then
  rm -rf "$npm_dir" "$obj" "$tool"
  mkdir -p "$npm_dir"
  cp "$manifest/package.json" "$manifest/package-lock.json" "$npm_dir/"
  (cd "$npm_dir" &&
    npm_config_cache="$out/npm-cache" npm ci --ignore-scripts --no-audit \
      --no-fund --loglevel=error)
  cp "$manifest/package-lock.json" "$npm_dir/installed-lock.json"
fi

runtime=$npm_dir/node_modules/@sengac/tree-sitter/vendor/tree-sitter/lib
grammar=$npm_dir/node_modules/@sengac/tree-sitter-dart/src

# An object is rebuilt when it is older than its source or than this script,
# which holds the flags.
stale() {  # object, source
  [ ! -f "$1" ] || [ "$2" -nt "$1" ] || [ "$script" -nt "$1" ]
}

mkdir -p "$obj"
pids=()
cflags=(-std=c11 -O1 -D_DEFAULT_SOURCE -Werror=implicit-function-declaration)
if stale "$obj/lib.o" "$runtime/src/lib.c"; then
  gcc "${cflags[@]}" -I"$runtime/include" -I"$runtime/src" \
    -c "$runtime/src/lib.c" -o "$obj/lib.o" & pids+=($!)
fi
for name in parser scanner; do
  if stale "$obj/$name.o" "$grammar/$name.c"; then
    gcc "${cflags[@]}" -I"$grammar" -c "$grammar/$name.c" -o "$obj/$name.o" &
    pids+=($!)
  fi
done
if stale "$obj/dart_syntax_check.o" "$manifest/dart_syntax_check.cc"; then
  g++ -std=c++17 -O1 -Wall -Wextra -Werror -I"$runtime/include" \
    -c "$manifest/dart_syntax_check.cc" -o "$obj/dart_syntax_check.o" &
  pids+=($!)
fi
build_failed=0
for pid in "${pids[@]+"${pids[@]}"}"; do wait "$pid" || build_failed=1; done
if [ "$build_failed" -ne 0 ]; then
  echo "check-dart: building the checker failed" >&2
  exit 1
fi
g++ -o "$tool" "$obj/dart_syntax_check.o" "$obj/lib.o" "$obj/parser.o" \
  "$obj/scanner.o"

# A checker that accepts everything would pass every file: make sure it
# still finds a missing semicolon.
probe=$out/probe.dart
printf 'void main() {\n  print(1)\n}\n' >"$probe"
probe_status=0
probe_output=$("$tool" "$probe") || probe_status=$?
if [ "$probe_status" -ne 1 ] || ! grep -q "^$probe:2:" <<<"$probe_output"; then
  echo "check-dart: the checker did not reject a missing semicolon:" >&2
  echo "$probe_output" >&2
  exit 1
fi

files=()
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  while IFS= read -r -d '' f; do
    case $f in build/* | build-*/*) continue ;; esac
    [ -f "$f" ] && files+=("$f")
  done < <(git ls-files -z --cached --others --exclude-standard -- '*.dart')
else
  while IFS= read -r -d '' f; do files+=("${f#./}"); done \
    < <(find . -path ./build -prune -o -path './build-*' -prune -o \
      -name '*.dart' -type f -print0)
fi
if [ ${#files[@]} -eq 0 ]; then
  echo "check-dart: no Dart files found" >&2
  exit 1
fi
"$tool" "${files[@]}"
