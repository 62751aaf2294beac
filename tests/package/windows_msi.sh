#!/usr/bin/env bash
# The MSI as an administrator's tools see it, before any Windows installs it
# (tests/wine/msi.sh installs it under Wine), one case a function:
#
#   windows_msi.sh CASE BUILD_DIR VERSION SOURCE_DIR
#
# packs the Windows program's build BUILD_DIR with packaging/pack, as `make
# package` does, and runs the function case_CASE on its MSI, which earns
# its verdict as every suite's case does (run_case).
set -u -o pipefail
# shellcheck source=tests/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

case_name=$1
build=$2
version=$3
source_dir=$4
declare work
temporary_folder work

# The product's UpgradeCode, the same for ever.
upgrade_code='{B1B56E60-89DB-49F3-B0A1-78ABA99BBB33}'

# table NAME: the rows of the MSI's table NAME, its three heading lines
# (names, types, keys) left out, CR LF made LF, in the order of their text.
# msiinfo runs in the case's folder: it writes a binary table's streams
# into the folder it runs in.
table() {
  local rows
  rows=$(cd "$work" && msiinfo export "$msi" "$1") || fail "msiinfo cannot export the table $1 of $msi"
  tr -d '\r' <<<"$rows" | tail -n +4 | LC_ALL=C sort
}

# expect_table NAME ROW...: the table NAME holds exactly the rows ROW...,
# each with its columns separated by tabs (written "|" here).
expect_table() {
  local name=$1 actual expected
  shift
  actual=$(table "$name")
  expected=$(printf '%s\n' "$@" | tr '|' '\t' | LC_ALL=C sort)
  [[ $actual == "$expected" ]] ||
    fail "the table $name differs (expected | found):"$'\n'"$(diff <(echo "$expected") <(echo "$actual") || true)"
}

# The tables an administrator's tools read (Group Policy, Intune, SCCM and
# PDQ detect an install by the ProductCode and the UpgradeCode), the
# summary information, and the payload, which is the zip's with the
# installed-for-everyone mark.
case_msi_tables() {
  require_tools msiinfo msiextract unzip python3
  env -u SOURCE_DATE_EPOCH sh "$source_dir/packaging/pack" "$work/out" "$build" >"$work/pack.log" 2>&1 ||
    fail "packaging/pack failed: $(cat "$work/pack.log")"
  msi=$work/out/zknew-$version-windows-x86.msi
  local zip=$work/out/zknew-$version-windows-x86.zip
  [[ -f $msi && -f $zip ]] || fail "no $(basename "$msi") beside the zip; packaging/pack made: $(ls "$work/out")"
  grep -qx "[0-9a-f]\{64\}  ${msi##*/}" "$work/out/SHA256SUMS" ||
    fail "SHA256SUMS does not list $(basename "$msi"):"$'\n'"$(cat "$work/out/SHA256SUMS")"
  plant_in_case

  # One ProductCode per version, made from the UpgradeCode.
  local product_code
  product_code=$(python3 -c 'import sys, uuid; print("{%s}" % str(uuid.uuid5(uuid.UUID(sys.argv[1]), sys.argv[2])).upper())' \
    "$upgrade_code" "$version")
  expect_table Property "ALLUSERS|1" "ARPNOMODIFY|1" "ARPPRODUCTICON|zknew.ico" \
    "Manufacturer|the zknew authors" "ProductCode|$product_code" "ProductLanguage|1033" \
    "ProductName|zknew" "ProductVersion|$version" "UpgradeCode|$upgrade_code" \
    "SecureCustomProperties|WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED"
  # A later version upgrades this one; this one refuses to replace a later.
  expect_table Upgrade "$upgrade_code||$version||1||WIX_UPGRADE_DETECTED" \
    "$upgrade_code|$version|||2||WIX_DOWNGRADE_DETECTED"
  expect_table LaunchCondition "NOT WIX_DOWNGRADE_DETECTED|A later version of zknew is installed already."
  local sequence
  sequence=$(table InstallExecuteSequence | sort -t$'\t' -k3,3n | cut -f1 | tr '\n' ' ')
  [[ $sequence == *" InstallValidate RemoveExistingProducts InstallInitialize "* ]] ||
    fail "the old version is not removed right after InstallValidate: $sequence"

  # The files in [ProgramFilesFolder]zknew, the template Permanent (16) and
  # NeverOverwrite (128), the two shortcuts in the Start menu (every
  # user's, with ALLUSERS=1), the second with its argument, and the
  # install folder remembered in the registry and found there again.
  expect_table Directory "TARGETDIR||SourceDir" "ProgramFilesFolder|TARGETDIR|." \
    "ProgramMenuFolder|TARGETDIR|." "INSTALLDIR|ProgramFilesFolder|zknew" "FilesFolder|INSTALLDIR|files"
  local component
  component=$(table Component | cut -f1,3,4 | tr '\t' '|' | tr '\n' ' ')
  [[ $component == "Licence|INSTALLDIR|0 Mark|INSTALLDIR|0 Program|INSTALLDIR|0 Readme|INSTALLDIR|0 "`
      `"Shortcuts|ProgramMenuFolder|4 Template|FilesFolder|144 " ]] ||
    fail "the components (name, folder, attributes) are: $component"
  local file
  file=$(table File | cut -f1-3 | tr '\t' '|' | tr '\n' ' ')
  [[ $file == "LICENSE.txt|Licence|LICENSE.txt README.txt|Readme|README.txt "`
      `"zkinstalled.txt|Mark|ZKINST~1.TXT|zkinstalled.txt zknew.exe|Program|zknew.exe "`
      `"zktinytemplate.bas|Template|ZKTINY~1.BAS|zktinytemplate.bas " ]] ||
    fail "the files (name, component, file name) are: $file"
  local shortcuts
  shortcuts=$(table Shortcut | cut -f1-6,12 | tr '\t' '|')
  [[ $shortcuts == "MyPrograms|ProgramMenuFolder|ZKNEWM~1|zknew – my programs|Shortcuts|[INSTALLDIR]zknew.exe|--programs|INSTALLDIR"$'\n'"zknew|ProgramMenuFolder|zknew|Shortcuts|[INSTALLDIR]zknew.exe||INSTALLDIR" ]] ||
    fail "the shortcuts (name, folder, file name, component, target, arguments, working folder) are:"$'\n'"$shortcuts"
  [[ $(table Registry | cut -f2-6 | tr '\t' '|') == "2|Software\\zknew|InstallDir|[INSTALLDIR]|Shortcuts" ]] ||
    fail "the install folder is not remembered in HKLM\\Software\\zknew: $(table Registry)"
  expect_table RegLocator "RememberedInstallDir|2|Software\\zknew|InstallDir|2"
  expect_table AppSearch "INSTALLDIR|RememberedInstallDir"
  [[ $(msiinfo export "$msi" _ForceCodepage | tr -d '\r\0' | sed -n 3p) == $'1252\t_ForceCodepage' ]] ||
    fail "the database names no code page 1252: $(msiinfo export "$msi" _ForceCodepage | tr -d '\0')"

  # Its summary: an x86 package, both times the commit's, and a package code
  # of its own.
  local epoch summary stamp
  epoch=$(sed -n 's/^date \([0-9][0-9]*\) .*/\1/p' "$build/source-commit")
  summary=$(TZ=UTC0 msiinfo suminfo "$msi") || fail "msiinfo cannot read the summary of $msi"
  stamp=$(LC_ALL=C TZ=UTC0 date -d "@$epoch" '+%a %b %e %H:%M:%S %Y')
  grep -qxF "Template: Intel;1033" <<<"$summary" && grep -qxF "Created: $stamp" <<<"$summary" &&
    grep -qxF "Last saved: $stamp" <<<"$summary" &&
    grep -qE '^Revision number \(UUID\): \{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}$' <<<"$summary" &&
    ! grep -q '{00000000-0000-0000-0000-000000000000}' <<<"$summary" ||
    fail "the summary information is, the commit's time being $stamp:"$'\n'"$summary"

  # The payload is the zip's program folder, and the mark.
  mkdir "$work/extracted" "$work/zip"
  msiextract -C "$work/extracted" "$msi" >"$work/extracted.list" || fail "msiextract cannot read $msi"
  unzip -q "$zip" -d "$work/zip" || fail "cannot unpack $zip"
  local installed=$work/extracted/Program\ Files/zknew name
  [[ $(cd "$installed" && find . -type f | LC_ALL=C sort | tr '\n' ' ') == \
    "./LICENSE.txt ./README.txt ./files/zktinytemplate.bas ./zkinstalled.txt ./zknew.exe " ]] ||
    fail "the MSI installs: $(cat "$work/extracted.list")"
  for name in LICENSE.txt README.txt files/zktinytemplate.bas zknew.exe; do
    cmp -s "$work/zip/zknew/$name" "$installed/$name" || fail "the MSI's $name is not the zip's"
  done
  cmp -s <(sed 's/$/\r/' "$source_dir/packaging/zkinstalled.txt") "$installed/zkinstalled.txt" ||
    fail "the MSI's zkinstalled.txt is not packaging/zkinstalled.txt with CR LF"
  echo "--- msiinfo suminfo:"
  echo "$summary"
  echo "--- the shortcuts (name, folder, file name, component, target, arguments, working folder):"
  echo "$shortcuts"
  echo "---"
  echo "$(basename "$msi"): $(stat -c %s "$msi") bytes, ProductCode $product_code, UpgradeCode $upgrade_code"
}

run_case "$case_name"
