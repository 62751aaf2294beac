#!/usr/bin/env bash
# End-to-end cases of zknew.exe under Wine in program folders whose path the
# ANSI code page or the path limits cannot carry, one per call:
#
#   program-folders.sh CASE STATE ZKNEW_EXE TOOLS OUT_DIR  (see run_wine_case)
#
# Each case runs in a prefix of its own (copied from the run's base, see
# wine-prefix) with its own server in the locale that sets its ANSI code
# page, the recorder associated with ".bas", and a test folder C:\Test that
# holds the program folders.  Around every run the whole tree of C:\Test is
# compared: exactly the expected entries may differ.  A run ends with exit
# status 0 only where its new file is there and the shell took the open
# request: a path the code page cannot hold is opened by its wide form.
# shellcheck source=tests/wine/case-lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/case-lib.sh"

# A locale that every Debian system has and whose language gives code page
# 1252, whatever locale the caller runs in.
cp1252_locale=C.UTF-8

# Starts this case's prefix in the locale $1, with the recorder associated
# with ".bas".  Sets $prefix, and $test and $test_win to the Unix and the
# Windows path of C:\Test.
start_prefix() {
  export ZKNEW_WINE_LC_ALL=$1
  start_case_prefix
  test_win=$(windows_path "$prefix" "$test")
}

fresh_test_folder() {
  rm -rf "$test" && mkdir -p "$test" || fail "cannot make $test"
}

# expect_narrow PATH ACP FULL FOLDER: the ground a case stands on.  The
# ANSI code page is ACP, and the Windows path PATH, converted to it and back
# as zknew.exe converts the new file's path, is the full path FULL, which
# names an existing folder (FOLDER yes) or not (no).
expect_narrow() {
  local report expected
  report=$(in_prefix "$prefix" timeout 30 wine "$narrow" "$1" | tr -d '\r') ||
    fail "narrow.exe failed on $1"
  expected="acp=$2"$'\n'"full=$3"$'\n'"folder=$4"
  [[ $(grep -v '^path=' <<<"$report") == "$expected" ]] ||
    fail "the code page does not treat $1 as this case needs"$'\n'"narrow.exe reports:"$'\n'"$report"$'\n'"needed:"$'\n'"$expected"
}

# The path of folder $1 below $test.
relative() {
  echo "${1#"$test/"}"
}

# A character that code page 1252 lacks and has no best fit for becomes "?"
# in the narrow path, which names no file.  The new file is made at its
# exact path all the same, and the shell is asked to open it by that path
# (ShellExecuteW): the run works.
case_unmapped_character_1252() {
  start_prefix $cp1252_locale
  fresh_test_folder
  local folder=$test/Жfolder
  make_program_folder "$folder" ' 41\r\n'
  expect_narrow 'C:\Test\Жfolder\tempfiles' 1252 'C:\Test\?folder\tempfiles' no
  local before
  before=$(tree_snapshot "$test")
  run_zknew 0 "$folder"
  expect_changes "$test" "$before" "+Жfolder/tempfiles" "+Жfolder/tempfiles/zknewapp42.bas" \
    "~Жfolder/files/counter.txt"
  expect_bytes "$folder/files/counter.txt" "20 34 32 0d 0a"
  expect_template_copy "$folder/tempfiles/zknewapp42.bas"
  expect_recorder_started 'C:\Test\Жfolder\tempfiles\zknewapp42.bas'
}

# "Ł" has the best fit "L" in code page 1252: the narrow path names the
# scratch folder of another program folder beside this one, which must see
# neither a new file nor a replaced one, nor be opened.  The new file is
# made and opened at its exact path.
case_best_fit_names_another_folder_1252() {
  start_prefix $cp1252_locale
  fresh_test_folder
  local folder=$test/Łfolder other=$test/Lfolder
  make_program_folder "$folder" ' 41\r\n'
  make_program_folder "$other" ' 41\r\n'
  mkdir "$other/tempfiles" &&
    printf 'REM an older program of Lfolder\r\n' >"$other/tempfiles/zknewapp42.bas" ||
    fail "cannot lay out $other"
  expect_narrow 'C:\Test\Łfolder\tempfiles' 1252 'C:\Test\Lfolder\tempfiles' yes
  local before
  before=$(tree_snapshot "$test")
  run_zknew 0 "$folder"
  expect_changes "$test" "$before" "+Łfolder/tempfiles" "+Łfolder/tempfiles/zknewapp42.bas" \
    "~Łfolder/files/counter.txt"
  expect_bytes "$folder/files/counter.txt" "20 34 32 0d 0a"
  expect_template_copy "$folder/tempfiles/zknewapp42.bas"
  expect_recorder_started 'C:\Test\Łfolder\tempfiles\zknewapp42.bas'
}

# Fullwidth "＼", "／" and "．" become "\", "/" and "." in code page 1252: a
# program folder named with them turns, in the narrow path, into a climb
# out of the program folder into the scratch folder of another one.  That
# path is never used: the new file is made and opened at its exact path.
case_fullwidth_separators_climb_out_1252() {
  start_prefix $cp1252_locale
  local name folder before opened=()
  # To the folder beside it, and from a nested folder two levels up.
  for name in 'a＼．．＼b' 'nest/x／．．／．．／b'; do
    fresh_test_folder
    folder=$test/$name
    make_program_folder "$folder" ' 41\r\n'
    make_program_folder "$test/b" ' 41\r\n'
    mkdir "$test/b/tempfiles" &&
      printf 'REM an older program of b\r\n' >"$test/b/tempfiles/zknewapp42.bas" ||
      fail "cannot lay out $test/b"
    expect_narrow "$(windows_path "$prefix" "$folder")\\tempfiles" 1252 'C:\Test\b\tempfiles' yes
    before=$(tree_snapshot "$test")
    run_zknew 0 "$folder"
    expect_changes "$test" "$before" "+$name/tempfiles" "+$name/tempfiles/zknewapp42.bas" \
      "~$name/files/counter.txt"
    expect_bytes "$folder/files/counter.txt" "20 34 32 0d 0a"
    expect_template_copy "$folder/tempfiles/zknewapp42.bas"
    opened+=("$(windows_path "$prefix" "$folder")\\tempfiles\\zknewapp42.bas")
  done
  expect_recorder_started "${opened[@]}"
}

# Under code page 1251 the same Cyrillic folder round-trips, and the whole
# run works.  Wine takes the code page from the locale's language; the
# charset stays UTF-8, in which Wine reads the Unix file names.
case_cyrillic_folder_1251() {
  require_tools localedef
  locales=$run/cases/$case_id.locales  # global: the exit command reads it
  at_exit 'rm -rf "$locales"'
  rm -rf "$locales" && mkdir -p "$locales"
  localedef -i ru_RU -f UTF-8 "$locales/ru_RU.UTF-8" >"$out/localedef.log" 2>&1 || true
  [[ -f $locales/ru_RU.UTF-8/LC_CTYPE ]] ||
    fail "the locale ru_RU cannot be compiled (its sources come with Debian's package locales, which scripts/install-deps installs): $(cat "$out/localedef.log")"
  export ZKNEW_WINE_LOCPATH=$locales
  start_prefix ru_RU.UTF-8
  fresh_test_folder
  local folder=$test/Жfolder
  make_program_folder "$folder"
  expect_narrow 'C:\Test\Жfolder\tempfiles' 1251 'C:\Test\Жfolder\tempfiles' no
  local before
  before=$(tree_snapshot "$test")
  run_zknew 0 "$folder"
  expect_changes "$test" "$before" "+Жfolder/tempfiles" "+Жfolder/tempfiles/zknewapp1.bas" \
    "+Жfolder/files/counter.txt"
  expect_template_copy "$folder/tempfiles/zknewapp1.bas"
  expect_bytes "$folder/files/counter.txt" "20 31 0d 0a"
  expect_recorder_started 'C:\Test\Жfolder\tempfiles\zknewapp1.bas'
}

# A program folder whose own text ends beyond the first 260 units of the
# executable's path: there is no program folder, and no step touches any
# path.  Its parent is laid out as a working program folder, since the
# first 260 units cut after their last backslash name it.  The run fails.
case_program_folder_beyond_260() {
  start_prefix $cp1252_locale
  local units parent folder before
  for units in 261 300; do
    fresh_test_folder
    parent=$(folder_of_units "$test" 220 "$test_win") || exit 1
    make_program_folder "$parent" ' 41\r\n'
    folder=$parent/$(printf "%$((units - 220 - 1))s" "" | tr ' ' q)
    make_program_folder "$folder" ' 41\r\n'
    [[ $(units "$(windows_path "$prefix" "$folder")\\") == "$units" ]] ||
      fail "the program folder is not $units units long"
    before=$(tree_snapshot "$test")
    run_zknew 1 "$folder"
    expect_changes "$test" "$before"
  done
  expect_recorder_started
}

# The scratch folder's path handed to folder creation: 255 units are made,
# 256 are refused whole.  The counter file's path (17 units longer) is past
# its own limit of 255 here, so the counter stays as it is, and the shell
# is asked to open zknewapp1.bas, which does not exist: the run fails.
case_creation_path_at_255_and_256() {
  start_prefix $cp1252_locale
  local limit folder before
  for limit in 255 256; do
    fresh_test_folder
    folder=$(folder_of_units "$test" $((limit - 9)) "$test_win") || exit 1  # "tempfiles"
    make_program_folder "$folder" ' 41\r\n'
    before=$(tree_snapshot "$test")
    run_zknew 1 "$folder"
    if ((limit == 255)); then
      expect_changes "$test" "$before" "+$(relative "$folder")/tempfiles"
    else
      expect_changes "$test" "$before"
    fi
  done
  expect_recorder_started
}

# The copy's destination: 256 units are copied, 257 refused whole while the
# counter still advances.  Run number 100 makes the destination (program
# folder + 25 units) longer than the source (+ 24), so the destination is the
# path at the limit.  The shell open request names the destination too:
# refused at 257, it starts nothing; at 256 its start cannot be seen here,
# since Wine's shell answers "file not found" (2) for every path of 256 units
# or more.  So both runs fail.
case_copy_destination_at_256_and_257() {
  start_prefix $cp1252_locale
  local limit folder relative_folder before
  local destination_tail=tempfiles/zknewapp100.bas
  for limit in 257 256; do
    fresh_test_folder
    folder=$(folder_of_units "$test" $((limit - ${#destination_tail})) "$test_win") || exit 1
    make_program_folder "$folder" ' 99\r\n'
    relative_folder=$(relative "$folder")
    before=$(tree_snapshot "$test")
    run_zknew 1 "$folder"
    expect_bytes "$folder/files/counter.txt" "20 31 30 30 0d 0a"
    if ((limit == 257)); then
      expect_changes "$test" "$before" "+$relative_folder/tempfiles" \
        "~$relative_folder/files/counter.txt"
      expect_recorder_started
    else
      expect_changes "$test" "$before" "+$relative_folder/tempfiles" \
        "+$relative_folder/$destination_tail" "~$relative_folder/files/counter.txt"
      expect_template_copy "$folder/$destination_tail"
    fi
  done
}

run_wine_case "$@"
