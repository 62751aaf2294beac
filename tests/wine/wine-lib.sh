# shellcheck shell=bash
# Shell functions shared by the Wine harness: making, using and removing the
# throw-away Wine prefixes that the Windows tests run in.  Sourced, not run;
# it brings ../lib.sh.
#
# A test run lives in one run folder (made by `wine-prefix setup`):
#   RUN/prefix        the prefix every headless test shares, server persistent
#   RUN/guard-prefix  a copy for the tests that need a display
#   RUN/base          a copy that no server ever runs, the source of the
#                     prefixes that single cases make for themselves
#   RUN/cases/NAME    such a prefix of a case's own (case_prefix_start)
#   RUN/tmp           TMPDIR for every Wine call on these prefixes: the
#                     server's socket folder is found through it, so it never
#                     changes during the run
#   RUN/home          the home of every Wine call on them (own_home in
#                     ../lib.sh): fontconfig's cache, made once for the run
#   RUN/log           what Wine's own processes print

# shellcheck source=tests/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

# Wine's start-up must not write menus under $HOME or offer to install
# .NET or the HTML engine.
ZKNEW_WINEDLLOVERRIDES='winemenubuilder.exe=d;mscoree=;mshtml='

# Runs "$@" with the environment of the Wine prefix $1 in run folder $2,
# in the run's home (RUN/home, with its cache, settings and runtime
# folders), headless unless a display is named in $ZKNEW_WINE_DISPLAY, and with
# Wine's debug output off unless $ZKNEW_WINE_DEBUG names the channels (as
# WINEDEBUG does, "trace+file").  Wine takes the
# ANSI code page from the locale: $ZKNEW_WINE_LC_ALL, when set, names it
# (found below $ZKNEW_WINE_LOCPATH when that is set too); the caller's shell
# never switches to it.  A command that dies by a signal (Wine itself, now
# and then, on its way out) is noted in the file $ZKNEW_WINE_SIGNALS when
# that is set; its status is returned as it is.  When $ZKNEW_WINE_NAMESPACE
# names a process, the command runs in that process's user and mount
# namespaces, and sees the mounts made there (own_mount_namespace,
# nothing-lost.sh).
wine_in() {
  local prefix=$1 run=$2
  shift 2
  local display=(-u DISPLAY) locale=() enter=() home_env status=0
  [ -n "${ZKNEW_WINE_DISPLAY:-}" ] && display=(DISPLAY="$ZKNEW_WINE_DISPLAY")
  [ -n "${ZKNEW_WINE_LC_ALL:-}" ] && locale+=(LC_ALL="$ZKNEW_WINE_LC_ALL")
  [ -n "${ZKNEW_WINE_LOCPATH:-}" ] && locale+=(LOCPATH="$ZKNEW_WINE_LOCPATH")
  [ -n "${ZKNEW_WINE_NAMESPACE:-}" ] &&
    enter=(nsenter --target "$ZKNEW_WINE_NAMESPACE" --user --mount --preserve-credentials)
  own_home "$run/home"
  env -u WAYLAND_DISPLAY "${display[@]}" "${home_env[@]}" \
    WINEPREFIX="$prefix" TMPDIR="$run/tmp" WINEDEBUG="${ZKNEW_WINE_DEBUG:--all}" \
    WINEDLLOVERRIDES="$ZKNEW_WINEDLLOVERRIDES" "${locale[@]}" "${enter[@]}" "$@" || status=$?
  if [ -n "${ZKNEW_WINE_SIGNALS:-}" ] && died_by_signal $status; then
    printf '%s (status %d) in: %s\n' "$(signal_name $status)" $status "$*" >>"$ZKNEW_WINE_SIGNALS"
  fi
  return $status
}

# Appends the line $1 to the notes of the test run ($ZKNEW_WINE_NOTES, see
# wine-prefix) and prints it.
note() {
  echo "$1"
  [ -n "${ZKNEW_WINE_NOTES:-}" ] && echo "$1" >>"$ZKNEW_WINE_NOTES"
  return 0
}

# Makes a fresh prefix at $1 (which must not exist) for run folder $2 and
# leaves its server stopped.
prefix_create() {
  local prefix=$1 run=$2
  mkdir -p "$run/tmp"
  wine_in "$prefix" "$run" timeout 120 wineboot -i >>"$run/log" 2>&1 || return 1
  # wineboot's services go on for a few seconds; the prefix is ready now.
  wine_in "$prefix" "$run" wineserver -k >>"$run/log" 2>&1
  wine_in "$prefix" "$run" timeout 30 wineserver -w >>"$run/log" 2>&1
  prefix_detach_home "$prefix"
}

# The user folders of a new prefix (Desktop, Documents, ...) link to the
# run's home; a throw-away prefix gets plain folders of its own instead.
prefix_detach_home() {
  local link
  for link in "$1"/drive_c/users/*/*; do
    if [ -L "$link" ]; then
      rm -f "$link" && mkdir "$link"
    fi
  done
}

# Copies prefix $1 to $2 (which must not exist) in a fraction of a second:
# the system folder's files are shared as hard links, Wine only reads them.
# The copy gets a server of its own.
prefix_copy() {
  local source=$1 target=$2
  mkdir "$target" || return 1
  tar -C "$source" --exclude=./drive_c/windows/system32 -cf - . |
    tar -C "$target" -xf - || return 1
  cp -al "$source/drive_c/windows/system32" "$target/drive_c/windows/" || return 1
  # The name of the server's socket folder; the copy's server makes its own.
  rm -f "$target/wineserver"
}

# Starts a server for prefix $1 that stays up until prefix_stop, and starts
# the prefix's system processes with their output going to the run's log,
# not to whoever runs the first test program.
prefix_start() {
  local prefix=$1 run=$2
  wine_in "$prefix" "$run" wineserver -p </dev/null >>"$run/log" 2>&1 || return 1
  wine_in "$prefix" "$run" timeout 60 wineboot </dev/null >>"$run/log" 2>&1
}

# Ends the server of prefix $1, and with it every Wine process of that
# prefix only.
prefix_stop() {
  local prefix=$1 run=$2
  [ -d "$prefix" ] || return 0
  wine_in "$prefix" "$run" timeout 30 wineserver -k >>"$run/log" 2>&1
  wine_in "$prefix" "$run" timeout 30 wineserver -w >>"$run/log" 2>&1
  return 0
}

# Makes the prefix RUN/cases/$1 of one case's own, copied from the run's
# base, and starts its server, in the locale that ZKNEW_WINE_LC_ALL names
# when set.  A case that needs its own registry or its own code page uses
# one, so that it neither sees nor disturbs the cases running beside it.
case_prefix_start() {
  local prefix=$2/cases/$1 run=$2
  case_prefix_remove "$prefix" "$run"
  mkdir -p "$run/cases"
  prefix_copy "$run/base" "$prefix" || return 1
  prefix_start "$prefix" "$run"
}

# Stops the server of the case prefix $1 of run folder $2 and removes the
# prefix with its server's socket folder.
case_prefix_remove() {
  local prefix=$1 run=$2 socket
  [ -d "$prefix" ] || return 0
  prefix_stop "$prefix" "$run"
  socket=$(cat "$prefix/wineserver" 2>/dev/null)
  case $socket in
    wine-*/* | */..*) ;;
    wine-?*) rm -rf "${run:?}/tmp/$socket" ;;
  esac
  find "$prefix" -xdev -name counter.txt -exec chattr -i {} + 2>/dev/null
  rm -rf "$prefix"
}

# What the Wine processes of run folder $1 wrote into the run's home, one
# path a line: anything but the folders own_home makes and fontconfig's
# font cache.
run_home_written() {
  local home=$1/home
  [ -d "$home" ] || return 0
  find "$home" -mindepth 1 -path "$home/.cache/fontconfig" -prune -o -print |
    grep -vxF -e "$home/.cache" -e "$home/.config" -e "$home/.local" -e "$home/.local/share" \
      -e "$home/.local/state" -e "$home/.runtime"
}

# Stops the servers of the prefixes in run folder $1 and removes it, socket
# folders included (they live below RUN/tmp).
run_remove() {
  local run=$1 prefix
  [ -d "$run" ] || return 0
  for prefix in "$run/prefix" "$run/guard-prefix" "$run"/cases/*/; do
    prefix_stop "${prefix%/}" "$run"
  done
  # A test that died may have left a counter file immutable.
  find "$run" -xdev -name counter.txt -exec chattr -i {} + 2>/dev/null
  rm -rf "$run"
}

# The Windows path of a file below drive_c of prefix $1: C:\...
windows_path() {
  local prefix=$1 path=$2
  local inside=${path#"$prefix/drive_c/"}
  printf 'C:\\%s' "${inside//\//\\}"
}
