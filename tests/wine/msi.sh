#!/usr/bin/env bash
# The MSI's whole life under Wine's msiexec, each case in a fresh prefix of
# its own, the recorder associated with ".bas": installed unattended for
# the machine, run by a pupil, upgraded, refused a downgrade and removed,
# each msiexec's status checked.
#
#   msi.sh CASE STATE ZKNEW_EXE TOOLS OUT_DIR BUILD_DIR VERSION PACK
#
# (see run_wine_case).  BUILD_DIR is the build of the Windows program and
# PACK packaging/pack, which packs it into the zip and the MSI of VERSION,
# as `make package` does; packaging/pack-msi beside it makes a later and
# an earlier version of the same MSI.  The case's commands have a home,
# cache and runtime folder of the case's own, which must stay empty; its
# Wine processes have the run's (wine_in), where they may write nothing
# but fontconfig's cache (wine-prefix cleanup).
# shellcheck source=tests/wine/case-lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/case-lib.sh"

# packages: the MSI of the build ($msi), one of the next version whose
# bundled template differs ($next_msi, $next: the version), and one of an
# earlier version ($older_msi), all in C:\Packages of the case's prefix
# ($packages, by Windows path), which it starts; the zip's folder in
# $zip_folder.  And the case's own home.
packages() {
  local build=${case_args[0]} pack=${case_args[2]}
  version=${case_args[1]}
  work=$out/work  # global: the exit command reads it
  rm -rf "$work" && mkdir -p "$work/home/cache" "$work/home/config" "$work/home/data" \
    "$work/home/runtime" || fail "cannot make $work"
  at_exit 'rm -rf "$work"'
  chmod 700 "$work/home/runtime"
  export HOME=$work/home XDG_CACHE_HOME=$work/home/cache XDG_CONFIG_HOME=$work/home/config \
    XDG_DATA_HOME=$work/home/data XDG_RUNTIME_DIR=$work/home/runtime
  home_before=$(tree_snapshot "$HOME")

  timeout 240 env -u SOURCE_DATE_EPOCH sh "$pack" "$work/out" "$build" >"$out/pack.log" 2>&1 ||
    fail "packaging/pack failed: $(cat "$out/pack.log")"
  mkdir "$work/zip" && unzip -q "$work/out/zknew-$version-windows-x86.zip" -d "$work/zip" ||
    fail "cannot unpack the zip"
  zip_folder=$work/zip/zknew
  local epoch major minor patch
  epoch=$(sed -n 's/^date \([0-9][0-9]*\) .*/\1/p' "$build/source-commit")
  IFS=. read -r major minor patch <<<"$version"
  next=$major.$minor.$((patch + 1))
  older=0.0.1
  ((major > 0 || minor > 0 || patch > 1)) || fail "no earlier version than $version to refuse"
  mkdir -p "$work/next" && cp -R "$zip_folder" "$work/next/" &&
    printf "' This template came with zknew %s.\r\n" "$next" >>"$work/next/zknew/files/zktinytemplate.bas" &&
    python3 "$(dirname "$pack")/pack-msi" "$work/next/zknew" "$next" "$epoch" "$work/out" >/dev/null &&
    python3 "$(dirname "$pack")/pack-msi" "$zip_folder" "$older" "$epoch" "$work/out" >/dev/null ||
    fail "packaging/pack-msi failed"

  start_case_prefix
  local folder=$prefix/drive_c/Packages
  mkdir -p "$folder" && cp "$work/out"/*.msi "$folder/" || fail "cannot lay out $folder"
  packages=$(windows_path "$prefix" "$folder")
  msi=$packages\\zknew-$version-windows-x86.msi next_msi=$packages\\zknew-$next-windows-x86.msi
  older_msi=$packages\\zknew-$older-windows-x86.msi
}

# msiexec STATUS ARG...: msiexec ARG... /qn, unattended, in the case's
# prefix, through a command prompt that says its whole status and ends
# with it, which Wine gives as the status modulo 256; it must be STATUS (0,
# or 1603 for a refusal).
msiexec() {
  local expected=$1 said status wine_status=0
  shift
  plant_in_case
  said=$(in_prefix "$prefix" timeout 120 wine cmd /c start /wait msiexec "$@" /qn '&' echo \
    'status=%ERRORLEVEL%' 2>>"$out/msiexec.log") || wine_status=$?
  status=$(tr -d '\r' <<<"$said" | sed -n 's/^status=//p')
  [[ $status == "$expected" ]] && ((wine_status == expected % 256)) ||
    fail "msiexec $* /qn ended with status ${status:-(none)} (Wine's: $wine_status), expected $expected: $said"
  echo "msiexec $* /qn: status $status (Wine's: $wine_status)"
}

# products: the products installed, as Add or remove programs lists them:
# one "PRODUCTCODE|||NAME" line each.
products() {
  in_prefix "$prefix" timeout 30 wine uninstaller --list | tr -d '\r'
}

# expect_product VERSION: exactly one zknew is installed, of VERSION, under
# its ProductCode, and the registry remembers its folder $installed.
expect_product() {
  local listed code shown
  listed=$(products) || fail "wine uninstaller --list failed"
  [[ $(grep -c '|||zknew$' <<<"$listed") == 1 ]] || fail "Add or remove programs lists:"$'\n'"$listed"
  code=$(sed -n 's/^\({[0-9A-F-]*}\)|||zknew$/\1/p' <<<"$listed")
  shown=$(in_prefix "$prefix" timeout 30 wine reg query \
    "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$code" /v DisplayVersion | tr -d '\r')
  grep -q "DisplayVersion *REG_SZ *$1\$" <<<"$shown" || fail "the installed zknew is not $1: $shown"
  shown=$(in_prefix "$prefix" timeout 30 wine reg query 'HKLM\Software\zknew' /v InstallDir | tr -d '\r')
  grep -qF "$(windows_path "$prefix" "$installed")\\" <<<"$shown" ||
    fail "the registry remembers another folder than $installed: $shown"
}

# pupil_run N [ARG...]: the pupil's run of the installed zknew.exe with
# ARG..., APPDATA the pupil's own (C:\users\pupil\AppData\Roaming), as the
# Start menu's shortcut starts it; it must end with status 0, and write
# nothing into the program's folder, which this user may write.
pupil_run() {
  local before status=0
  [[ -w $installed ]] || fail "Wine's user cannot write $installed: nothing shows the mark's work"
  before=$(tree_snapshot "$installed")
  plant_in_case
  in_prefix "$prefix" timeout 60 wine cmd /c set "APPDATA=$(windows_path "$prefix" "$appdata")&&" \
    "$(windows_path "$prefix" "$installed")\\zknew.exe" "${@:2}" >>"$out/runs.log" 2>&1 || status=$?
  ((status == 0)) || fail "the pupil's run of zknew.exe ${*:2} ended with status $status"
  expect_changes "$installed" "$before"
  [[ $# -gt 1 ]] && return 0
  template=$installed/files/zktinytemplate.bas
  expect_template_copy "$appdata/zknew/tempfiles/zknewapp$1.bas"
  expect_bytes "$appdata/zknew/files/counter.txt" "$(printf '%2d\r\n' "$1" | hex)"
}

# expect_installed: the program folder $installed holds the MSI's files,
# the zip's own and the mark, and its template is TEMPLATE.
expect_installed() {
  local name
  expect_names "$installed" LICENSE.txt README.txt files zkinstalled.txt zknew.exe
  expect_names "$installed/files" zktinytemplate.bas
  for name in LICENSE.txt README.txt zknew.exe; do
    cmp -s "$zip_folder/$name" "$installed/$name" || fail "the installed $name is not the zip's"
  done
  cmp -s "$1" "$installed/files/zktinytemplate.bas" || fail "the installed template is not $1"
  grep -q 'for every user' "$installed/zkinstalled.txt" || fail "the mark says: $(cat "$installed/zkinstalled.txt")"
}

# expect_home_untouched: no Wine process of the case wrote into its home.
expect_home_untouched() {
  expect_changes "$HOME" "$home_before"
}

# The life an administrator gives it: msiexec /i /qn installs it for the
# machine, with its two Start-menu shortcuts (Wine puts them in the user's
# own menu; the table test holds them to every user's) and its entry in Add
# or remove programs.  A pupil's run keeps its files in the pupil's
# %APPDATA%\zknew, although Wine lets everyone write the program's folder,
# and "zknew – my programs" opens that folder.  An upgrade to the next
# version replaces it in place, one entry left, and keeps the template the
# administrator edited; the earlier version is refused (1603); msiexec /x
# removes everything but that template.
case_msi_installed_upgraded_removed() {
  packages
  installed=$prefix/drive_c/Program\ Files/zknew appdata=$prefix/drive_c/users/pupil/AppData/Roaming
  mkdir -p "$appdata" || fail "cannot make $appdata"
  local menu menu_before
  menu=$(find "$prefix/drive_c/users" -type d -path '*/Start Menu/Programs' | head -n1)
  [[ -n $menu ]] || fail "the prefix has no Start menu"
  menu_before=$(tree_snapshot "$menu")
  msiexec 0 /i "$msi"
  expect_installed "$zip_folder/files/zktinytemplate.bas"
  expect_product "$version"
  expect_changes "$menu" "$menu_before" "+zknew – my programs.lnk" +zknew.lnk
  python3 - "$menu/zknew – my programs.lnk" "$menu/zknew.lnk" <<'LINKS' || fail "the shortcuts do not start zknew.exe, the second with --programs"
import sys
programs, plain = (open(path, 'rb').read() for path in sys.argv[1:])
target, argument = ('zknew.exe'.encode('utf-16-le'), '--programs'.encode('utf-16-le'))
sys.exit(0 if target in programs.lower() and target in plain.lower() and argument in programs
         and argument not in plain else 1)
LINKS

  pupil_run 1
  expect_recorder_started 'C:\users\pupil\AppData\Roaming\zknew\tempfiles\zknewapp1.bas'
  # The second shortcut's command: the pupil's folder, opened by the
  # application associated with folders (the recorder, in place of the
  # Explorer's DDE conversation).
  in_prefix "$prefix" timeout 30 wine reg delete 'HKCR\Folder\shell\open\ddeexec' /f >/dev/null &&
    in_prefix "$prefix" timeout 30 wine reg add 'HKCR\Folder\shell\open\command' /ve \
      /d '"C:\Recorder\recorder.exe" "%1"' /f >/dev/null || fail "cannot associate folders with the recorder"
  : >"$recorder_log"
  pupil_run 1 --programs
  expect_recorder_started 'C:\users\pupil\AppData\Roaming\zknew\tempfiles'

  # The administrator's template, kept by the upgrade to the next version.
  local edited=$work/edited.bas
  printf "' Our lab's template.\r\nPRINT \"Hello, lab!\"\r\n" >"$edited"
  cp "$edited" "$installed/files/zktinytemplate.bas"
  msiexec 0 /i "$next_msi"
  expect_installed "$edited"
  expect_product "$next"
  pupil_run 2
  cmp -s "$edited" "$appdata/zknew/tempfiles/zknewapp2.bas" || fail "after the upgrade the run did not copy the edited template"

  msiexec 1603 /i "$older_msi"
  expect_installed "$edited"
  expect_product "$next"

  # Removal leaves the template, and nothing else of the product; the
  # pupil's files stay theirs.
  local pupil
  pupil=$(tree_snapshot "$appdata")
  msiexec 0 /x "$next_msi"
  expect_names "$installed" files
  expect_names "$installed/files" zktinytemplate.bas
  cmp -s "$edited" "$installed/files/zktinytemplate.bas" || fail "removal changed the edited template"
  expect_changes "$menu" "$menu_before"
  ! products | grep -q '|||zknew$' || fail "Add or remove programs still lists zknew: $(products)"
  ! in_prefix "$prefix" timeout 30 wine reg query 'HKLM\Software\zknew' >/dev/null 2>&1 ||
    fail "the registry still holds HKLM\\Software\\zknew"
  expect_changes "$appdata" "$pupil"
  expect_home_untouched
  echo "installed, run by a pupil, upgraded to $next with the edited template kept, $older refused," \
    "removed: left $(cd "$prefix/drive_c" && find 'Program Files/zknew' -type f)"
}

# INSTALLDIR=... on msiexec's command line: the MSI installs there, the
# upgrade finds the folder again without being told, and so does removal.
case_msi_install_folder_remembered() {
  packages
  installed=$prefix/drive_c/Apps/zknew
  msiexec 0 /i "$msi" 'INSTALLDIR=C:\Apps\zknew'
  expect_installed "$zip_folder/files/zktinytemplate.bas"
  expect_product "$version"
  [[ ! -e $prefix/drive_c/Program\ Files/zknew ]] || fail "INSTALLDIR was not honoured: Program Files\\zknew is there"
  msiexec 0 /i "$next_msi"
  expect_installed "$zip_folder/files/zktinytemplate.bas"
  expect_product "$next"
  [[ ! -e $prefix/drive_c/Program\ Files/zknew ]] || fail "the upgrade went to Program Files\\zknew"
  msiexec 0 /x "$next_msi"
  expect_names "$installed" files
  expect_names "$installed/files" zktinytemplate.bas
  ! products | grep -q '|||zknew$' || fail "Add or remove programs still lists zknew: $(products)"
  expect_home_untouched
  echo "installed into C:\\Apps\\zknew, upgraded and removed there"
}

run_wine_case "$@"
