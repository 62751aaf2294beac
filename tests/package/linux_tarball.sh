#!/usr/bin/env bash
# The Linux tarball as a user gets it, one case a function:
#
#   linux_tarball.sh CASE BUILD_DIR VERSION SOURCE_DIR [ARCH]
#
# packs the tarball of the build BUILD_DIR with packaging/pack, as `make
# package` does, and runs the function case_CASE on it, which earns its
# verdict as every suite's case does (run_case).  ARCH names the tarball's
# processor (uname -m unless given); a program for another processor than
# this one runs under its emulator ($run_prefix, see tests/lib.sh).
set -u -o pipefail
# shellcheck source=tests/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

case_name=$1
build=$2
version=$3
source_dir=$4
arch=${5:-$(uname -m)}
declare work
temporary_folder work
# The desktop tools (gio, desktop-file-validate) run in a home of the
# case's own.
own_home "$work/desktop"

# What the tarball holds, and every file cmake --install lays out.
expected=$(printf '%s\n' zknew/LICENSE zknew/README zknew/files/zktinytemplate.bas \
  zknew/install-launcher zknew/zknew zknew/zknew.png | sort)

# expect_every_pi PROGRAM: the 32-bit ARM program's build attributes
# (readelf -A) are those of a program that every Raspberry Pi runs, the
# ARM1176 of the Pi 1, Zero and Zero W included: an architecture no later
# than ARMv6, no Thumb-2, no NEON, and floating point no later than the
# ARM1176's VFPv2.  The linker gives the whole program the latest of what
# each of its parts asks, the libraries it carries too.
expect_every_pi() {
  require_tools readelf
  local attributes value
  attributes=$(readelf -A "$1") || fail "readelf -A could not read $1"
  echo "--- readelf -A of the tarball's zknew:"
  echo "$attributes"
  echo "---"
  tag() { sed -n "s/^ *Tag_$1: //p" <<<"$attributes"; }
  value=$(tag CPU_arch)
  case $value in
    v4 | v4T | v5T | v5TE | v5TEJ | v6 | v6KZ | v6K) ;;
    *) fail "zknew is for the architecture ${value:-that readelf does not name}, not ARMv6 or older" ;;
  esac
  value=$(tag THUMB_ISA_use)
  case $value in
    # Yes: Thumb as the architecture has it, which before ARMv6T2 is Thumb-1.
    '' | No | Thumb-1 | Yes) ;;
    *) fail "zknew has Thumb code of the kind $value" ;;
  esac
  value=$(tag Advanced_SIMD_arch)
  [ -z "$value" ] || [ "$value" = No ] || fail "zknew has $value code"
  value=$(tag FP_arch)
  case $value in
    '' | No | VFPv1 | VFPv2) ;;
    *) fail "zknew has floating point of the kind $value, later than the ARM1176's VFPv2" ;;
  esac
}

# pack: the tarball, in $archive.
pack() {
  sh "$source_dir/packaging/pack" "$work/out" "$build" >"$work/pack.log" 2>&1 ||
    fail "packaging/pack failed: $(cat "$work/pack.log")"
  archive="$work/out/zknew-$version-linux-$arch.tar.gz"
  [ -f "$archive" ] || fail "no $(basename "$archive"); packaging/pack made: $(ls "$work/out")"
}

# unpack PLACE: the tarball unpacked in the folder PLACE; the program folder
# in $folder.
unpack() {
  mkdir -p "$1"
  tar -xzf "$archive" -C "$1"
  folder="$1/zknew"
}

# Its exact contents, and the commit its program and README name;
# unpacked into a folder whose path holds a space and the characters the
# launcher must quote, the launcher written and validated, and its Exec
# line run the way a desktop runs it.
case_contents_and_launcher() {
  pack
  local listing installed member
  listing=$(tar -tzf "$archive" | grep -v '/$' | sort)
  [ "$listing" = "$expected" ] ||
    fail "the tarball holds:"$'\n'"$listing"$'\n'"expected:"$'\n'"$expected"

  # README.md's `cmake --install` line lays out the same files, byte for
  # byte, directly in its prefix.
  local line
  line=$(grep -o '`cmake --install build/release --prefix DIR[^`]*`' "$source_dir/README.md") ||
    fail "README.md gives no cmake --install line with --prefix DIR"
  read -ra line <<<"${line//\`/}"
  line=("${line[@]/#build\/release/$build}")
  line=("${line[@]/#DIR/$work/installed}")
  echo "README.md's install line: ${line[*]}"
  "${line[@]}" >/dev/null || fail "the README's install line failed: ${line[*]}"
  installed=$(cd "$work/installed" && find . -type f | sed 's|^\./|zknew/|' | sort)
  [ "$installed" = "$expected" ] || fail "cmake --install laid out:"$'\n'"$installed"
  for member in $expected; do
    tar -xzOf "$archive" "$member" | cmp -s - "$work/installed/${member#zknew/}" ||
      fail "cmake --install laid out another ${member#zknew/} than the tarball's" \
        "($(stat -c %s "$work/installed/${member#zknew/}") bytes)"
  done

  unpack "$work/my apps \$HOME \"quoted\" \`tick\` back\\slash"
  [ -x "$folder/zknew" ] || fail "the unpacked zknew is not executable"
  [ -x "$folder/install-launcher" ] || fail "the unpacked install-launcher is not executable"

  # The program and the README's first lines name the commit the source is.
  local said
  source_identity "$source_dir"
  said=$("${run_prefix[@]}" "$folder/zknew" --version) || fail "zknew --version failed"
  [ "$said" = "zknew $version ($source_version_note)" ] ||
    fail "zknew --version says \"$said\", expected \"zknew $version ($source_version_note)\""
  [ "$(head -n1 "$folder/README")" = "$said" ] ||
    fail "the README's first line is not what zknew --version says:"$'\n'"$(head -n3 "$folder/README")"
  sed -n 2p "$folder/README" | grep -qxF "Built from the commit $source_commit of" ||
    fail "the README does not name the commit $source_commit:"$'\n'"$(head -n3 "$folder/README")"
  echo "zknew --version: $said"
  local machine
  case $arch in
    aarch64) machine='ARM aarch64' ;;
    armhf) machine='ARM, EABI5' ;;
    *) machine=${arch//_/-} ;;
  esac
  file "$folder/zknew" | grep -q "$machine" || fail "zknew is not for $arch: $(file "$folder/zknew")"
  [ "$arch" != armhf ] || expect_every_pi "$folder/zknew"
  file "$folder/zknew.png" | grep -q 'PNG image data, 48 x 48' ||
    fail "zknew.png is not a 48 x 48 PNG: $(file "$folder/zknew.png")"

  local xdg="$work/data" launcher
  XDG_DATA_HOME="$xdg" "$folder/install-launcher"
  XDG_DATA_HOME="$xdg" "$folder/install-launcher" >/dev/null
  launcher="$xdg/applications/zknew.desktop"
  [ "$(ls -A "$xdg/applications")" = zknew.desktop ] ||
    fail "running twice left:"$'\n'"$(ls -A "$xdg/applications")"
  env "${home_env[@]}" desktop-file-validate "$launcher"
  grep -qxF "Icon=$(printf '%s' "$folder" | sed 's/\\/\\\\/g')/zknew.png" "$launcher" ||
    fail "the launcher names another icon:"$'\n'"$(cat "$launcher")"
  echo "--- the launcher:"
  cat "$launcher"
  echo "---"

  # Without XDG_DATA_HOME the launcher goes below HOME.
  HOME="$work/home" env -u XDG_DATA_HOME "$folder/install-launcher" >/dev/null
  [ -f "$work/home/.local/share/applications/zknew.desktop" ] ||
    fail "without XDG_DATA_HOME no launcher below HOME"

  # Start the launcher as the desktop does; the desktop open itself is a
  # stand-in here that records what it was asked to open.  A program for
  # another processor starts through the emulator, put before the
  # launcher's own Exec line.
  local launch=$launcher
  if [ ${#run_prefix[@]} -gt 0 ]; then
    launch=$work/emulated/zknew.desktop
    mkdir -p "$work/emulated"
    sed "s|^Exec=|Exec=${run_prefix[*]} |" "$launcher" >"$launch"
  fi
  recording_opener "$work/bin"
  plant_in_case
  (cd "$work" && env "${home_env[@]}" PATH="$work/bin:$PATH" ZKNEW_OPENER_LOG="$work/opened" \
    XDG_DATA_HOME="$xdg" timeout 20 gio launch "$launch")
  wait_for '[ -s "$work/opened" ]' 10 || fail "the launcher's zknew asked to open nothing"
  template=$folder/files/zktinytemplate.bas
  expect_template_copy "$folder/tempfiles/zknewapp1.bas"
  [ "$(cat "$work/opened")" = "$folder/tempfiles/zknewapp1.bas" ] ||
    fail "the launcher's zknew asked to open:"$'\n'"$(cat "$work/opened")"
  expect_bytes "$folder/files/counter.txt" 20 31 0d 0a

  # Its action "My programs" starts the entry's own program with
  # --programs, which opens the folder of the user's new files.
  local start
  start=$(grep -m1 '^Exec=' "$launcher") || fail "the launcher has no Exec line"
  grep -qx 'Actions=programs;' "$launcher" &&
    [[ $(sed -n '/^\[Desktop Action programs\]$/,$p' "$launcher") == \
      "[Desktop Action programs]"$'\n'"Name=My programs"$'\n'"$start --programs" ]] ||
    fail "the launcher's action is not \"My programs\", its program with --programs"
  # The opener may still be writing when zknew has ended.
  (cd "$work" && PATH="$work/bin:$PATH" ZKNEW_OPENER_LOG="$work/opened" \
    "${run_prefix[@]}" "$folder/zknew" --programs) || fail "zknew --programs failed"
  wait_for 'grep -qxF -- "$folder/tempfiles" "$work/opened"' 10 ||
    fail "zknew --programs asked to open:"$'\n'"$(cat "$work/opened")"

  # A folder the user cannot write gets its launcher too, and the user is
  # told where zknew keeps their files then (the user's run is a plain
  # user's: root writes through any mode).
  local said
  chmod a-w "$folder"
  said=$("${plain_user[@]}" env HOME="$work/plain-home" XDG_DATA_HOME="$work/plain-data" \
    "$folder/install-launcher") || fail "install-launcher refused a read-only folder"
  grep -q 'their own data folder' <<<"$said" ||
    fail "install-launcher did not say where the files go:"$'\n'"$said"
  env "${home_env[@]}" desktop-file-validate "$work/plain-data/applications/zknew.desktop"
  echo "--- install-launcher in a read-only folder:"
  echo "$said"
  echo "---"
  echo "tarball: $(stat -c %s "$archive") bytes"
}

# `cmake --install` without --prefix lays the folder out in the build tree,
# never in a system folder.  DESTDIR roots the install in a scratch folder,
# so that what it would write anywhere shows there.
case_install_without_prefix() {
  local root="$work/root" written
  DESTDIR="$root" cmake --install "$build" >"$work/install.log" ||
    fail "cmake --install failed: $(cat "$work/install.log")"
  written=$(cd "$root" && find . -type f -printf '/%P\n' | sort)
  [ -n "$written" ] || fail "cmake --install wrote nothing"
  [ "$written" = "$(sed "s|^zknew/|$build/install/|" <<<"$expected")" ] ||
    fail "without --prefix cmake --install wrote (a build tree configured before the" \
      "default prefix changed keeps its old one: configure it afresh):"$'\n'"$written"
  echo "without --prefix: $build/install"
}

# The README's upgrade step, word for word, over an install whose user
# edited the template, counted to 41 and has two programs: all of that stays
# byte for byte as it was, and the program is this tarball's.
case_upgrade() {
  pack
  local line step
  line=$(tar -xzOf "$archive" zknew/README | grep -E '^ +tar -xzf zknew-VERSION-') ||
    fail "the tarball's README gives no upgrade step with tar -xzf"
  # README.md gives the same step for the tarball of every platform, which
  # it calls zknew-VERSION-PLATFORM.tar.gz.
  local any_platform='s/^ *//; s/zknew-VERSION-linux-[a-z0-9_]*\.tar\.gz/zknew-VERSION-PLATFORM.tar.gz/'
  grep -qxF -- "$(sed "$any_platform" <<<"$line")" <(sed 's/^ *//' "$source_dir/README.md") ||
    fail "README.md does not give the archive README's upgrade step: $line"
  read -ra step <<<"$line"
  [ "${step[2]}" = "zknew-VERSION-linux-$arch.tar.gz" ] ||
    fail "the upgrade step names another archive: ${step[2]}"
  step[2]=$archive

  unpack "$work/apps"
  printf '#!/bin/sh\necho an older zknew\n' >"$folder/zknew"
  printf "' my own start\r\nPRINT \"mine\"\r\n" >"$folder/files/zktinytemplate.bas"
  printf ' 41\r\n' >"$folder/files/counter.txt"
  mkdir "$folder/tempfiles"
  printf '10 PRINT "FORTY"\r\n' >"$folder/tempfiles/zknewapp40.bas"
  printf '10 PRINT "FORTY-ONE"\r\n' >"$folder/tempfiles/zknewapp41.bas"
  local before_files before_temp
  before_files=$(tree_snapshot "$folder/files")
  before_temp=$(tree_snapshot "$folder/tempfiles")
  cp "$folder/files/zktinytemplate.bas" "$work/edited.bas"

  echo "upgrade: (cd $(dirname "$folder") && ${step[*]})"
  (cd "$(dirname "$folder")" && "${step[@]}")

  expect_changes "$folder/files" "$before_files"
  expect_changes "$folder/tempfiles" "$before_temp"
  local member
  for member in zknew README install-launcher zknew.png; do
    tar -xzOf "$archive" "zknew/$member" | cmp -s - "$folder/$member" ||
      fail "after the upgrade $member is not the new tarball's"
  done

  # The new program goes on from the kept count, with the kept template.
  recording_opener "$work/bin"
  plant_in_case
  (cd "$work" && PATH="$work/bin:$PATH" ZKNEW_OPENER_LOG="$work/opened" \
    "${run_prefix[@]}" "$folder/zknew")
  template=$work/edited.bas
  expect_template_copy "$folder/tempfiles/zknewapp42.bas"
  expect_bytes "$folder/files/counter.txt" 20 34 32 0d 0a
  # The opener runs on after zknew has ended.
  wait_for '[ -s "$work/opened" ]' 10 || fail "the upgraded zknew asked to open nothing"
  [ "$(cat "$work/opened")" = "$folder/tempfiles/zknewapp42.bas" ] ||
    fail "the upgraded zknew asked to open:"$'\n'"$(cat "$work/opened")"
}

# install-launcher --system writes the launcher and its icon for every
# user, below /usr/local/share; DESTDIR roots them in a scratch folder here,
# so that the case never writes in the machine's own.  The launcher names
# the places the files have once installed.  Run again it replaces them,
# and --remove --system takes both out again, and only them.  Without
# DESTDIR a user who is not root is told to run it as root, and nothing is
# written.
case_system_launcher() {
  pack
  unpack "$work/opt"
  local root="$work/root" share=/usr/local/share output
  local launcher=$root$share/applications/zknew.desktop
  local icon=$share/icons/hicolor/48x48/apps/zknew.png
  mkdir -p "$root$share/applications"
  printf '[Desktop Entry]\nType=Application\nName=Other\nExec=true\n' \
    >"$root$share/applications/other.desktop"
  local before
  before=$(tree_snapshot "$root")

  output=$(DESTDIR=$root "$folder/install-launcher" --system)
  DESTDIR=$root "$folder/install-launcher" --system >/dev/null
  echo "--- install-launcher --system:"
  echo "$output"
  echo "--- $share/applications/zknew.desktop:"
  cat "$launcher"
  echo "---"
  grep -qxF "Wrote $root$icon" <<<"$output" && grep -qxF "Wrote $launcher" <<<"$output" ||
    fail "install-launcher --system said:"$'\n'"$output"
  expect_changes "$root" "$before" "+usr/local/share/applications/zknew.desktop" \
    "+usr/local/share/icons" "+usr/local/share/icons/hicolor" \
    "+usr/local/share/icons/hicolor/48x48" "+usr/local/share/icons/hicolor/48x48/apps" \
    "+usr/local/share/icons/hicolor/48x48/apps/zknew.png"
  env "${home_env[@]}" desktop-file-validate "$launcher"
  grep -qxF "Icon=$icon" "$launcher" || fail "the launcher names another icon"
  grep -qxF "Exec=\"$folder/zknew\"" "$launcher" || fail "the launcher starts another program"
  cmp -s "$folder/zknew.png" "$root$icon" || fail "the icon is not zknew.png"
  [ "$(stat -c %a "$launcher") $(stat -c %a "$root$icon")" = "644 644" ] ||
    fail "the launcher and the icon are not readable by every user"

  output=$(DESTDIR=$root "$folder/install-launcher" --remove --system)
  [ "$output" = "Removed $launcher"$'\n'"Removed $root$icon" ] ||
    fail "install-launcher --remove --system said:"$'\n'"$output"
  expect_changes "$root" "$before" "+usr/local/share/icons" "+usr/local/share/icons/hicolor" \
    "+usr/local/share/icons/hicolor/48x48" "+usr/local/share/icons/hicolor/48x48/apps"
  output=$(DESTDIR=$root "$folder/install-launcher" --system --remove)
  [ "$output" = "No launcher to remove: $launcher is not there" ] ||
    fail "install-launcher --system --remove with nothing to remove said: $output"

  # Under root's umask 077 too, what it makes is every user's to read.
  local fresh=$work/fresh-root modes
  (umask 077 && DESTDIR=$fresh "$folder/install-launcher" --system) >/dev/null ||
    fail "install-launcher --system under umask 077 failed"
  modes=$(cd "$fresh" && find . -mindepth 1 -printf '%y %m %P\n' | LC_ALL=C sort -k3)
  [ "$modes" = "$(printf '%s\n' "d 755 usr" "d 755 usr/local" "d 755 usr/local/share" \
    "d 755 usr/local/share/applications" "f 644 usr/local/share/applications/zknew.desktop" \
    "d 755 usr/local/share/icons" "d 755 usr/local/share/icons/hicolor" \
    "d 755 usr/local/share/icons/hicolor/48x48" "d 755 usr/local/share/icons/hicolor/48x48/apps" \
    "f 644 usr/local/share/icons/hicolor/48x48/apps/zknew.png")" ] ||
    fail "under umask 077 install-launcher --system made:"$'\n'"$modes"

  local as_user=() status=0 said
  if [ "$(id -u)" = 0 ]; then
    require_tools setpriv
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    chmod -R a+rX "$work"
  fi
  # What the machine's own folder holds there, looked at and never touched.
  machine_files() { ls -l "$share/applications/zknew.desktop" "$icon" 2>&1 || true; }
  local machine_before
  machine_before=$(machine_files)
  said=$("${as_user[@]}" env -u DESTDIR "$folder/install-launcher" --system 2>&1) || status=$?
  [ "$status" = 1 ] && grep -q 'run it as root' <<<"$said" ||
    fail "--system without root gave status $status: $said"
  [ "$(machine_files)" = "$machine_before" ] || fail "--system without root changed $share"
  echo "--system as a user who is not root: $said"
}

# install-launcher --remove takes out what install-launcher added, and
# only that, says what it removed, and succeeds when nothing is there.
case_launcher_removed() {
  pack
  unpack "$work/apps"
  local xdg="$work/data" before output launcher
  launcher="$xdg/applications/zknew.desktop"
  mkdir -p "$xdg/applications"
  # Another application's entry, which must stay.
  printf '[Desktop Entry]\nType=Application\nName=Other\nExec=true\n' \
    >"$xdg/applications/other.desktop"
  before=$(tree_snapshot "$xdg")

  XDG_DATA_HOME="$xdg" "$folder/install-launcher" >/dev/null
  env "${home_env[@]}" desktop-file-validate "$launcher"
  output=$(XDG_DATA_HOME="$xdg" "$folder/install-launcher" --remove) ||
    fail "install-launcher --remove failed"
  [ "$output" = "Removed $launcher" ] || fail "install-launcher --remove said: $output"
  expect_changes "$xdg" "$before"
  ! env "${home_env[@]}" gio launch "$launcher" 2>/dev/null || fail "the removed launcher still starts"

  output=$(XDG_DATA_HOME="$xdg" "$folder/install-launcher" --remove) ||
    fail "install-launcher --remove with nothing to remove failed"
  [ "$output" = "No launcher to remove: $launcher is not there" ] ||
    fail "install-launcher --remove with nothing to remove said: $output"
  expect_changes "$xdg" "$before"

  # A launcher left behind by a moved folder goes too, from the new place.
  HOME="$work/home" env -u XDG_DATA_HOME "$folder/install-launcher" >/dev/null
  mv "$folder" "$work/moved"
  output=$(HOME="$work/home" env -u XDG_DATA_HOME "$work/moved/install-launcher" --remove)
  [ "$output" = "Removed $work/home/.local/share/applications/zknew.desktop" ] ||
    fail "install-launcher --remove after a move said: $output"
  [ -z "$(ls -A "$work/home/.local/share/applications")" ] ||
    fail "left after --remove: $(ls -A "$work/home/.local/share/applications")"

  local status=0
  XDG_DATA_HOME="$xdg" "$work/moved/install-launcher" --remvoe 2>/dev/null || status=$?
  [ "$status" = 2 ] || fail "an unknown argument gave status $status"
}

run_case "$case_name"
