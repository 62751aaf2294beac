#!/usr/bin/env bash
# The Linux tarball as a user gets it: its exact contents, then unpacked into
# a folder whose path holds a space and the characters the launcher must
# quote, the launcher written and validated, and its Exec line run the way a
# desktop runs it.
#   linux_tarball.sh BUILD_DIR VERSION [ARCH]
# ARCH names the tarball's processor (uname -m unless given); a program for
# another processor than this one runs under the emulator that
# ZKNEW_RUN_PREFIX names.
set -euo pipefail
# shellcheck source=tests/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

build=$1
version=$2
arch=${3:-$(uname -m)}
work=$(mktemp -d)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -G TGZ -B "$work/out" >"$work/cpack.log" ||
  fail "cpack failed: $(cat "$work/cpack.log")"
archive="$work/out/zknew-$version-linux-$arch.tar.gz"
[ -f "$archive" ] || fail "no $(basename "$archive"); cpack made: $(ls "$work/out")"

listing=$(tar -tzf "$archive" | grep -v '/$' | sort)
expected=$(printf '%s\n' zknew/README zknew/files/zktinytemplate.bas \
  zknew/install-launcher zknew/zknew zknew/zknew.png | sort)
[ "$listing" = "$expected" ] ||
  fail "the tarball holds:"$'\n'"$listing"$'\n'"expected:"$'\n'"$expected"

# `cmake --install` lays out the same portable folder.
cmake --install "$build" --prefix "$work/installed" >/dev/null
installed=$(cd "$work/installed" && find . -type f | sed 's|^\./|zknew/|' | sort)
[ "$installed" = "$expected" ] || fail "cmake --install laid out:"$'\n'"$installed"

place="$work/my apps \$HOME \"quoted\" \`tick\` back\\slash"
mkdir -p "$place"
tar -xzf "$archive" -C "$place"
folder="$place/zknew"
[ -x "$folder/zknew" ] || fail "the unpacked zknew is not executable"
[ -x "$folder/install-launcher" ] || fail "the unpacked install-launcher is not executable"
case $arch in
  aarch64) machine='ARM aarch64' ;;
  armhf) machine='ARM, EABI5' ;;
  *) machine=${arch//_/-} ;;
esac
file "$folder/zknew" | grep -q "$machine" || fail "zknew is not for $arch: $(file "$folder/zknew")"
file "$folder/zknew.png" | grep -q 'PNG image data, 48 x 48' ||
  fail "zknew.png is not a 48 x 48 PNG: $(file "$folder/zknew.png")"

xdg="$work/data"
XDG_DATA_HOME="$xdg" "$folder/install-launcher"
XDG_DATA_HOME="$xdg" "$folder/install-launcher" >/dev/null
launcher="$xdg/applications/zknew.desktop"
[ "$(ls -A "$xdg/applications")" = zknew.desktop ] ||
  fail "running twice left:"$'\n'"$(ls -A "$xdg/applications")"
desktop-file-validate "$launcher"
grep -qxF "Icon=$(printf '%s' "$folder" | sed 's/\\/\\\\/g')/zknew.png" "$launcher" ||
  fail "the launcher names another icon:"$'\n'"$(cat "$launcher")"
echo "--- the launcher:"; cat "$launcher"; echo "---"

# Without XDG_DATA_HOME the launcher goes below HOME.
HOME="$work/home" env -u XDG_DATA_HOME "$folder/install-launcher" >/dev/null
[ -f "$work/home/.local/share/applications/zknew.desktop" ] ||
  fail "without XDG_DATA_HOME no launcher below HOME"

# Start the launcher as the desktop does; the desktop open itself is a
# stand-in here that records what it was asked to open.
# A program for another processor starts through the emulator, put before
# the launcher's own Exec line.
recording_opener "$work/bin"
launch=$launcher
if [ -n "${ZKNEW_RUN_PREFIX:-}" ]; then
  launch=$work/emulated/zknew.desktop
  mkdir -p "$work/emulated"
  sed "s|^Exec=|Exec=$ZKNEW_RUN_PREFIX |" "$launcher" >"$launch"
fi
(cd "$work" && PATH="$work/bin:$PATH" ZKNEW_OPENER_LOG="$work/opened" XDG_DATA_HOME="$xdg" \
  timeout 20 gio launch "$launch")
wait_for '[ -s "$work/opened" ]' 10 || fail "the launcher's zknew asked to open nothing"
template=$folder/files/zktinytemplate.bas
expect_template_copy "$folder/tempfiles/zknewapp1.bas"
[ "$(cat "$work/opened")" = "$folder/tempfiles/zknewapp1.bas" ] ||
  fail "the launcher's zknew asked to open:"$'\n'"$(cat "$work/opened")"
expect_bytes "$folder/files/counter.txt" 20 31 0d 0a

# A folder the user cannot write to is refused with a warning.
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  chmod -R a+rX "$work"
  chmod a-w "$folder"
  status=0
  setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$work/nobody" \
    XDG_DATA_HOME="$work/nobody-data" "$folder/install-launcher" 2>"$work/warning" || status=$?
  [ "$status" != 0 ] && grep -q 'not writable' "$work/warning" &&
    [ ! -e "$work/nobody-data/applications/zknew.desktop" ] ||
    fail "a read-only folder was not refused (status $status): $(cat "$work/warning")"
fi
echo "tarball ok: $(stat -c %s "$archive") bytes"
