#!/usr/bin/env bash
# The desktop open as a user meets it: the native zknew, the real xdg-open
# of xdg-utils, and a real association of plain text with an application in
# a private XDG home.  No stand-in for xdg-open is put on PATH.
#   real_xdg_open.sh ZKNEW TEMPLATE
set -euo pipefail

zknew=$1
template=$2
command -v xdg-open >/dev/null || { echo "xdg-open is missing (xdg-utils)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
program="$work/my programs"
mkdir -p "$program/files" "$work/data/applications" "$work/config"
cp "$zknew" "$program/zknew"
cp "$template" "$program/files/zktinytemplate.bas"

# The associated application: records the arguments it was started with.
cat >"$work/editor" <<RECORDER
#!/bin/sh
printf '%s\n' "\$@" >>"$work/editor.log"
RECORDER
chmod +x "$work/editor"
cat >"$work/data/applications/zknew-test-editor.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Test editor
Exec=$work/editor %f
MimeType=text/plain;text/x-basic;
DESKTOP

desktop_env=(env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION
  -u GNOME_DESKTOP_SESSION_ID -u BROWSER -u WAYLAND_DISPLAY
  PATH=/usr/local/bin:/usr/bin:/bin
  XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
  XDG_DATA_DIRS="$work/data:/usr/share" DISPLAY=:none)
"${desktop_env[@]}" xdg-mime default zknew-test-editor.desktop text/plain
"${desktop_env[@]}" xdg-mime default zknew-test-editor.desktop text/x-basic

status=0
(cd "$work" && "${desktop_env[@]}" timeout 20 "$program/zknew") || status=$?
[ "$status" = 0 ] || { echo "zknew exited with $status"; exit 1; }

expected="$program/tempfiles/zknewapp1.bas"
cmp "$template" "$expected"
# The application starts a little after zknew has ended.
for _ in $(seq 100); do
  [ -s "$work/editor.log" ] && break
  sleep 0.1
done
[ -s "$work/editor.log" ] || { echo "the associated application was not started"; exit 1; }
if [ "$(cat "$work/editor.log")" != "$expected" ]; then
  echo "the application was started with:"; cat "$work/editor.log"
  echo "expected: $expected"
  exit 1
fi
echo "the associated application opened $expected"
