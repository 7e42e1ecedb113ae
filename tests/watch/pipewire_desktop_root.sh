#!/usr/bin/env bash
# A new user on a Debian 12 desktop whose sound is PipeWire's: in a Debian 12
# root made with debootstrap, with pipewire-audio installed (as a GNOME
# desktop has it; it conflicts with PulseAudio's daemon), the repository's
# files as a clone has them must let `scripts/watch.sh --build-only` build
# corvane-watch and README's recipe (tests/watch/readme_recipe.sh) pass, and
# no package may be removed on the way (dpkg's log says so).
#
#   tests/watch/pipewire_desktop_root.sh [FOLDER]   (default build/pipewire-root)
#
# Run by hand, as root, from anywhere: it needs debootstrap (Debian package
# debootstrap), chroot, unshare and Debian's mirrors (MIRROR, default
# http://deb.debian.org/debian). Not part of scripts/test.sh: it downloads
# about 300 MB and takes a few minutes. FOLDER/base keeps the bare root that
# debootstrap made, for later runs; each run works in a fresh copy of it,
# FOLDER/root, whose logs it leaves (FOLDER/root/var/log/corvane-*.log).
# Exits 0 when everything holds, 1 otherwise.
set -uo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
folder=$(mkdir -p "${1:-$repo/build/pipewire-root}" && cd "${1:-$repo/build/pipewire-root}" && pwd) ||
  exit 1
mirror=${MIRROR:-http://deb.debian.org/debian}
base=$folder/base
root=$folder/root

fail() {
  echo "FAIL (PipeWire desktop root): $*" >&2
  exit 1
}
step() { printf '\n==== %s\n' "$*"; }

[[ $(id -u) -eq 0 ]] || fail "needs root (debootstrap and chroot)"
command -v debootstrap >/dev/null || fail "needs debootstrap (apt-get install debootstrap)"

# Runs bash -c SCRIPT in the root with /proc, /dev and /sys, in a mount and
# PID namespace of its own: whatever it leaves running ends with it, and so
# do the mounts.
in_root() {  # script
  unshare --mount --pid --fork --kill-child --propagation private -- bash -c '
    mount -t proc proc "$1/proc" && mount --rbind /dev "$1/dev" &&
      mount -t sysfs sysfs "$1/sys" || exit 1
    exec chroot "$1" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      /bin/bash -c "$2"' in_root "$root" "$1"
}

if [[ ! -f $base/.complete ]]; then
  step "debootstrap bookworm into $base"
  rm -rf "$base" "$base.partial"
  debootstrap --variant=minbase --components=main bookworm "$base.partial" "$mirror" ||
    fail "debootstrap failed"
  { mv "$base.partial" "$base" && touch "$base/.complete"; } || fail "keeping the base root"
fi

step "a fresh root, with Debian 12's updates and pipewire-audio"
rm -rf "$root"
cp -a "$base" "$root" || fail "copying the base root"
cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb ${mirror%/debian}/debian-security bookworm-security main
EOF
in_root 'export DEBIAN_FRONTEND=noninteractive
  apt-get -q update && apt-get -q install -y pipewire-audio' \
  >"$root/var/log/corvane-pipewire.log" 2>&1 ||
  { tail -n 20 "$root/var/log/corvane-pipewire.log"; fail "installing pipewire-audio"; }

dpkg_lines=$(wc -l <"$root/var/log/dpkg.log")
in_root "dpkg-query -W -f='\${Package}\n'" | sort >"$root/var/log/corvane-before.txt"

step "the repository's files in /root/corvane, as a clone has them"
mkdir -p "$root/root/corvane"
if git -C "$repo" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$repo" &&
    git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do
      [[ -e $f || -L $f ]] && printf '%s\0' "$f"
    done | tar --null --no-recursion -T - -cf -) | tar -xf - -C "$root/root/corvane" ||
    fail "copying the repository's files"
else
  tar --exclude='./build' --exclude='./build-*' -C "$repo" -cf - . |
    tar -xf - -C "$root/root/corvane" || fail "copying the repository's files"
fi

step "scripts/watch.sh --build-only"
in_root 'cd /root/corvane && bash scripts/watch.sh --build-only' \
  >"$root/var/log/corvane-watch-build.log" 2>&1
status=$?
grep -E '^[0-9]+ upgraded|^After this operation|^Need to get' "$root/var/log/corvane-watch-build.log"
((status == 0)) || { tail -n 30 "$root/var/log/corvane-watch-build.log"; fail "watch.sh --build-only exited $status"; }
in_root "dpkg-query -W -f='\${Package}\n'" | sort >"$root/var/log/corvane-after.txt"
echo "watch.sh installed $(comm -13 "$root/var/log/corvane-before.txt" "$root/var/log/corvane-after.txt" | wc -l) packages"

step "README's recipe (CI set: a server must start)"
in_root 'cd /root/corvane && CI=true bash tests/watch/readme_recipe.sh' \
  >"$root/var/log/corvane-recipe.log" 2>&1
status=$?
tail -n 5 "$root/var/log/corvane-recipe.log"
recipe_ok=true
((status == 0)) || recipe_ok=false

step "nothing removed"
removed=$(tail -n +"$((dpkg_lines + 1))" "$root/var/log/dpkg.log" | awk '$3 == "remove" || $3 == "purge" { print $4 }')
[[ -z $removed ]] || fail "removed: $removed"
for p in pipewire-audio pipewire-alsa pipewire-pulse wireplumber; do
  in_root "dpkg-query -W -f='\${Status}' $p" | grep -q "install ok installed" ||
    fail "$p is no longer installed"
done
! in_root "dpkg-query -W -f='\${Status}' pulseaudio 2>/dev/null" | grep -q "install ok installed" ||
  fail "PulseAudio's daemon was installed beside PipeWire's"
echo "no package removed; pipewire-audio, pipewire-alsa, pipewire-pulse and wireplumber still installed"

$recipe_ok || fail "README's recipe failed (its log: $root/var/log/corvane-recipe.log)"
echo "PASS (PipeWire desktop root)"
