#!/usr/bin/env bash
# The Linux tarball as a user gets it: its exact contents, then unpacked into
# a folder whose path holds a space and the characters the launcher must
# quote, the launcher written and validated, and its Exec line run the way a
# desktop runs it.
#   linux_tarball.sh BUILD_DIR VERSION
set -euo pipefail

build=$1
version=$2
work=$(mktemp -d)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -G TGZ -B "$work/out" >"$work/cpack.log" ||
  { cat "$work/cpack.log"; exit 1; }
archive="$work/out/zknew-$version-linux-$(uname -m).tar.gz"
[ -f "$archive" ] || { echo "no $archive"; ls "$work/out"; exit 1; }

listing=$(tar -tzf "$archive" | grep -v '/$' | sort)
expected=$(printf '%s\n' zknew/README zknew/files/zktinytemplate.bas \
  zknew/install-launcher zknew/zknew zknew/zknew.png | sort)
if [ "$listing" != "$expected" ]; then
  echo "the tarball holds:"; echo "$listing"; echo "expected:"; echo "$expected"; exit 1
fi

# `cmake --install` lays out the same portable folder.
cmake --install "$build" --prefix "$work/installed" >/dev/null
installed=$(cd "$work/installed" && find . -type f | sed 's|^\./|zknew/|' | sort)
[ "$installed" = "$expected" ] ||
  { echo "cmake --install laid out:"; echo "$installed"; exit 1; }

place="$work/my apps \$HOME \"quoted\" \`tick\` back\\slash"
mkdir -p "$place"
tar -xzf "$archive" -C "$place"
folder="$place/zknew"
[ -x "$folder/zknew" ] && [ -x "$folder/install-launcher" ]
file "$folder/zknew.png" | grep -q 'PNG image data, 48 x 48'

xdg="$work/data"
XDG_DATA_HOME="$xdg" "$folder/install-launcher"
XDG_DATA_HOME="$xdg" "$folder/install-launcher" >/dev/null
launcher="$xdg/applications/zknew.desktop"
[ "$(ls -A "$xdg/applications")" = zknew.desktop ] ||
  { echo "running twice left:"; ls -A "$xdg/applications"; exit 1; }
desktop-file-validate "$launcher"
grep -qxF "Icon=$(printf '%s' "$folder" | sed 's/\\/\\\\/g')/zknew.png" "$launcher"
echo "--- the launcher:"; cat "$launcher"; echo "---"

# Without XDG_DATA_HOME the launcher goes below HOME.
HOME="$work/home" env -u XDG_DATA_HOME "$folder/install-launcher" >/dev/null
[ -f "$work/home/.local/share/applications/zknew.desktop" ]

# Start the launcher as the desktop does; the desktop open itself is a
# stand-in here that records what it was asked to open.
mkdir -p "$work/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >>"%s"\n' "$work/opened" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
(cd "$work" && PATH="$work/bin:$PATH" XDG_DATA_HOME="$xdg" timeout 20 gio launch "$launcher")
for _ in $(seq 100); do
  [ -s "$work/opened" ] && break
  sleep 0.1
done
cmp "$folder/files/zktinytemplate.bas" "$folder/tempfiles/zknewapp1.bas"
[ "$(cat "$work/opened")" = "$folder/tempfiles/zknewapp1.bas" ]
[ "$(od -An -tx1 "$folder/files/counter.txt" | tr -d ' \n')" = 20310d0a ]

# A folder the user cannot write to is refused with a warning.
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  chmod -R a+rX "$work"
  chmod a-w "$folder"
  status=0
  setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$work/nobody" \
    XDG_DATA_HOME="$work/nobody-data" "$folder/install-launcher" 2>"$work/warning" || status=$?
  [ "$status" != 0 ] && grep -q 'not writable' "$work/warning" &&
    [ ! -e "$work/nobody-data/applications/zknew.desktop" ] ||
    { echo "a read-only folder was not refused (status $status)"; cat "$work/warning"; exit 1; }
fi
echo "tarball ok: $(stat -c %s "$archive") bytes"
