# Shell functions shared by the Wine harness: making, using and removing the
# throw-away Wine prefixes that the Windows tests run in.  Sourced, not run.
#
# A test run lives in one run folder (made by `wine-prefix setup`):
#   RUN/prefix        the prefix every headless test shares, server persistent
#   RUN/guard-prefix  a copy for the tests that need a display
#   RUN/tmp           TMPDIR for every Wine call on these prefixes: the
#                     server's socket folder is found through it, so it never
#                     changes during the run
#   RUN/log           what Wine's own processes print

# Wine's start-up must not write menus under $HOME or offer to install
# .NET or the HTML engine.
ZKNEW_WINEDLLOVERRIDES='winemenubuilder.exe=d;mscoree=;mshtml='

# Runs "$@" with the environment of the Wine prefix $1 in run folder $2,
# headless unless a display is named in $ZKNEW_WINE_DISPLAY.
wine_in() {
  local prefix=$1 run=$2
  shift 2
  if [ -n "${ZKNEW_WINE_DISPLAY:-}" ]; then
    env -u WAYLAND_DISPLAY DISPLAY="$ZKNEW_WINE_DISPLAY" \
      WINEPREFIX="$prefix" TMPDIR="$run/tmp" WINEDEBUG=-all \
      WINEDLLOVERRIDES="$ZKNEW_WINEDLLOVERRIDES" "$@"
  else
    env -u DISPLAY -u WAYLAND_DISPLAY \
      WINEPREFIX="$prefix" TMPDIR="$run/tmp" WINEDEBUG=-all \
      WINEDLLOVERRIDES="$ZKNEW_WINEDLLOVERRIDES" "$@"
  fi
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

# The user folders of a new prefix (Desktop, Documents, ...) link to $HOME;
# a throw-away prefix gets plain folders of its own instead.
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

# Stops the servers of the prefixes in run folder $1 and removes it, socket
# folders included (they live below RUN/tmp).
run_remove() {
  local run=$1 prefix
  [ -d "$run" ] || return 0
  for prefix in "$run/prefix" "$run/guard-prefix"; do
    prefix_stop "$prefix" "$run"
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
