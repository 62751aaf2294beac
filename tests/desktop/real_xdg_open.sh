#!/usr/bin/env bash
# The desktop open as a user meets it: the native zknew, the real xdg-open
# of xdg-utils, and a real association of plain text with an application in
# a private XDG home.  No stand-in for xdg-open is put on PATH.
#
#   real_xdg_open.sh CASE ZKNEW TEMPLATE
set -u -o pipefail
# shellcheck source=tests/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

zknew=$2
template=$3

# The run makes its new file and the associated application opens it: the
# run ends with 0 and prints nothing, and the application gets the whole
# path, spaces included, as one argument.
case_associated_application_opens_new_file() {
  require_tools xdg-open xdg-mime
  local work
  temporary_folder work
  local program="$work/my programs"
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

  # The desktop: a home of the case's own, the association's data and
  # settings in it, no desktop session.
  own_home "$work/home"
  local desktop_env=(env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION
    -u GNOME_DESKTOP_SESSION_ID -u BROWSER -u WAYLAND_DISPLAY
    PATH=/usr/local/bin:/usr/bin:/bin "${home_env[@]}"
    XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
    XDG_DATA_DIRS="$work/data:/usr/share" DISPLAY=:none)
  "${desktop_env[@]}" xdg-mime default zknew-test-editor.desktop text/plain
  "${desktop_env[@]}" xdg-mime default zknew-test-editor.desktop text/x-basic

  plant_in_case
  local status=0
  (cd "$work" && "${desktop_env[@]}" timeout 20 "$program/zknew" </dev/null >"$work/out" 2>&1) ||
    status=$?
  [[ $status == 0 ]] || fail "zknew exited with $status: $(cat "$work/out")"

  local expected="$program/tempfiles/zknewapp1.bas"
  expect_template_copy "$expected"
  # The application starts a little after zknew has ended.
  wait_for '[[ -s $work/editor.log ]]' 10 || fail "the associated application was not started"
  [[ $(cat "$work/editor.log") == "$expected" ]] ||
    fail "the application was started with:"$'\n'"$(cat "$work/editor.log")"$'\n'"expected: $expected"
  [[ ! -s $work/out ]] || fail "the run printed: $(cat "$work/out")"
  echo "the associated application opened $expected"
}

run_case "$1"
