#!/bin/bash
# End-to-end cases of the native zknew in hostile program folders: names
# that Windows forbids or that are not UTF-8, paths at and just beyond each
# length limit, a counter file or new file that is not a plain file, and
# many runs at once.  Each case compares the whole temporary tree before and
# after the run and asserts the exact difference, so that any file or
# folder created, replaced or written outside the one a step names shows.
#
#   cases.sh CASE ZKNEW TEMPLATE
#
# Every run's exit status is checked: 0 when the new file is there (made,
# or kept under a taken name) and the opener was started, 1 when not.

# shellcheck source=tests/native/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../native/lib.sh"
zknew=$(realpath "$2")
template=$(realpath "$3")

# sized_program_folder UNITS [FIRST]: a fresh program folder (as
# make_program_folder makes it) whose own text, with its trailing "/", is
# exactly UNITS UTF-16 units long.  It lies below $work, under the
# component FIRST when given (and under $work/base otherwise), then as many
# ASCII components of at most 200 bytes as the length needs.
sized_program_folder() {
  local wanted=$1 first=${2:-base} folder actual
  make_program_folder placeholder
  folder=$(folder_of_units "$work/$first" "$wanted") || exit 1
  mkdir -p "$(dirname "$folder")"
  mv "$prog" "$folder"
  prog=$folder
  prog_name=${folder#"$work/"}
  actual=$(units "$prog/")
  ((actual == wanted)) || fail "the program folder is $actual units long, not $wanted"
}

# Names with "?" or "*", in the folder's own name or in a parent's: on
# Linux these are characters of a name like any other (only Windows reads
# them as wildcards), and the run is the run of any folder: the scratch
# folder is made where it is missing, the counter advances and the new
# file is there and opened.
case_wildcard_names() {
  local name scratch
  for name in 'what?' 'a*b' '*' 'star*/inner' '?*?'; do
    for scratch in missing present; do
      make_program_folder "$name"
      printf ' 41\r\n' >"$prog/files/counter.txt"
      local before made=()
      if [[ $scratch == missing ]]; then
        made=("+$prog_name/tempfiles")
      else
        mkdir "$prog/tempfiles"
      fi
      before=$(tree_snapshot "$work")
      run_zknew 0
      expect_changes "$work" "$before" "${made[@]}" "+$prog_name/tempfiles/zknewapp42.bas" \
        "~$prog_name/files/counter.txt"
      expect_text "$prog/files/counter.txt" $' 42\r\n'
      expect_template_copy "$prog/tempfiles/zknewapp42.bas"
      expect_opened "$prog/tempfiles/zknewapp42.bas"
    done
  done
}

# Names that are not UTF-8, or that a careless decoder would split, work as
# a plain folder does: the path comes back byte for byte, and the opener
# gets those bytes.  Each row is a name and, where a wrong decoding would
# give another program folder, that folder's text below $work, where a
# counter file and a template wait to show any use of it.
case_odd_names() {
  local rows=(
    $'raw\xff\xfe bytes|'
    $'over\xc0\xaflong|over/long/'      # an overlong "/"
    $'sur\xed\xa0\x80\xed\xb0\x80rogate|' # an encoded surrogate pair
    $'cut\xe4\xb8|'                     # a sequence cut short at the end
    $'back\\slash|back\\'               # the Windows separator
  )
  local row name decoy
  for row in "${rows[@]}"; do
    name=${row%%|*}
    decoy=${row#*|}
    make_program_folder "$name"
    printf ' 6\r\n' >"$prog/files/counter.txt"
    if [[ -n $decoy ]]; then
      mkdir -p "$work/${decoy}files"
      printf ' 20\r\n' >"$work/${decoy}files/counter.txt"
      cp "$template" "$work/${decoy}files/zktinytemplate.bas"
    fi
    local before
    before=$(tree_snapshot "$work")
    run_zknew 0
    expect_changes "$work" "$before" "+$prog_name/tempfiles" "+$prog_name/tempfiles/zknewapp7.bas" \
      "~$prog_name/files/counter.txt"
    expect_text "$prog/files/counter.txt" $' 7\r\n'
    expect_template_copy "$prog/tempfiles/zknewapp7.bas"
    expect_opened "$prog/tempfiles/zknewapp7.bas"
  done
}

# The length limits count UTF-16 units, not bytes and not characters: the
# second row of each limit case puts 40 three-byte characters and 20 that
# need two units each (80 units, 200 bytes) at the head of the folder.
wide_first=$(printf '中%.0s' {1..40})$(printf '😀%.0s' {1..20})

# Folder creation and the counter file's opens each take 255 units: a path
# of exactly 255 is used, one of 256 is refused whole, and no name it would
# be cut to ("tempfile", "counter.tx") is made, read or written instead.
# Rows: the path below the program folder, and for a program folder that
# puts it at 255 units and at 256: the changes below the program folder
# ("-" none) and the run number.  The other paths lie beyond their limits:
# the copy's in every row (so each run fails), the counter file's in the
# first (so the run is number 1 and the counter stays as it was).
case_create_and_counter_limits() {
  local rows=(
    "tempfiles|+tempfiles|1|-|1"
    "files/counter.txt|+tempfiles ~files/counter.txt|42|+tempfiles|1"
  )
  local row tail changes_at number_at changes_beyond number_beyond
  local first limit changes number change expected before
  for row in "${rows[@]}"; do
    IFS='|' read -r tail changes_at number_at changes_beyond number_beyond <<<"$row"
    for first in base "$wide_first"; do
      for limit in 255 256; do
        sized_program_folder $((limit - ${#tail})) "$first"
        printf ' 41\r\n' >"$prog/files/counter.txt"
        printf ' 99\r\n' >"$prog/files/counter.tx"
        if ((limit == 255)); then
          changes=$changes_at number=$number_at
        else
          changes=$changes_beyond number=$number_beyond
        fi
        expected=()
        for change in $changes; do
          [[ $change == - ]] || expected+=("${change:0:1}$prog_name/${change:1}")
        done
        before=$(tree_snapshot "$work")
        run_zknew 1
        expect_changes "$work" "$before" "${expected[@]}"
        if ((number == 42)); then
          expect_text "$prog/files/counter.txt" $' 42\r\n'
        else
          expect_text "$prog/files/counter.txt" $' 41\r\n'
        fi
        expect_text "$prog/files/counter.tx" $' 99\r\n'
        expect_opened "$prog/tempfiles/zknewapp$number.bas"
      done
    done
  done
}

# The copy takes 256 units for each of its paths.  Rows: folder units,
# counter file, run number, and whether the new file appears.  At 232 units
# the template's path is exactly 256 and the new file's is 254 plus the
# number's digits: 256 for 42 (copied), 257 for 100 (refused).  At 233 the
# template's path is 257 and the new file's 256 for 5: refused, even though
# a template cut to 256 units waits there.  Creation and the counter file
# work in every row, so the counter advances whether or not the copy does;
# the run fails where it does not.
case_copy_limit() {
  local rows=("232 41 42 copied" "232 99 100 refused" "233 4 5 refused")
  local first row folder_units count number outcome before
  for first in base "$wide_first"; do
    for row in "${rows[@]}"; do
      read -r folder_units count number outcome <<<"$row"
      sized_program_folder "$folder_units" "$first"
      printf ' %s\r\n' "$count" >"$prog/files/counter.txt"
      printf 'PRINT "a template cut short"\r\n' >"$prog/files/zktinytemplate.ba"
      before=$(tree_snapshot "$work")
      if [[ $outcome == copied ]]; then
        run_zknew 0
        expect_changes "$work" "$before" "+$prog_name/tempfiles" "~$prog_name/files/counter.txt" \
          "+$prog_name/tempfiles/zknewapp$number.bas"
        expect_template_copy "$prog/tempfiles/zknewapp$number.bas"
      else
        run_zknew 1
        expect_changes "$work" "$before" "+$prog_name/tempfiles" "~$prog_name/files/counter.txt"
      fi
      expect_text "$prog/files/counter.txt" " $number"$'\r\n'
      expect_opened "$prog/tempfiles/zknewapp$number.bas"
    done
  done
}

# decoy_beside_program_folder: the folder that holds the program folder
# laid out as a program folder itself, with a counter file, so that a run
# that took it for its own shows in the tree.
decoy_beside_program_folder() {
  local parent
  parent=$(dirname "$prog")
  mkdir "$parent/files"
  printf ' 7\r\n' >"$parent/files/counter.txt"
  cp "$template" "$parent/files/zktinytemplate.bas"
}

# Of the executable's path the first 260 units count.  A program folder
# whose text, with its "/", ends at unit 260 is still the program folder:
# its paths are all beyond their limits, so nothing changes, but the opener
# is asked.  One that ends at unit 261 leaves no program folder at all:
# nothing is touched and the opener is not asked.  In both the folder that
# holds the program folder is where the first 260 units would lead; it
# stays as it was.  Both runs fail.  A long executable name, whose path is
# well beyond 264 units while the folder is short, changes nothing: the run
# works.
case_module_path() {
  local before
  sized_program_folder 260 base
  decoy_beside_program_folder
  before=$(tree_snapshot "$work")
  run_zknew 1
  expect_changes "$work" "$before"
  expect_opened "$prog/tempfiles/zknewapp1.bas"

  sized_program_folder 261 base
  decoy_beside_program_folder
  before=$(tree_snapshot "$work")
  run_zknew 1
  expect_changes "$work" "$before"
  expect_not_opened

  make_program_folder
  local exe
  exe=$prog/zknew$(printf 'x%.0s' {1..250})
  mv "$prog/zknew" "$exe"
  (($(units "$exe") > 264)) || fail "the executable's path is not beyond 264 units"
  before=$(tree_snapshot "$work")
  run_program 0 "$exe"
  expect_changes "$work" "$before" "+$prog_name/tempfiles" "+$prog_name/files/counter.txt" \
    "+$prog_name/tempfiles/zknewapp1.bas"
  expect_text "$prog/files/counter.txt" $' 1\r\n'
  expect_template_copy "$prog/tempfiles/zknewapp1.bas"
  expect_opened "$prog/tempfiles/zknewapp1.bas"
}

# expect_fifo_unwritten FD: the FIFO the test holds open for reading and
# writing as FD holds nothing a run wrote: what the test writes into it is
# the first thing read back.  FD is closed afterwards.
expect_fifo_unwritten() {
  local fd=$1 line
  printf 'from the test\n' >&"$fd"
  IFS= read -r -t 2 line <&"$fd" || fail "nothing to read from the FIFO"
  exec {fd}<&-
  [[ $line == 'from the test' ]] || fail "the run wrote '$line' into the FIFO"
}

# A counter file that is a folder, a FIFO with nobody at either end, or a
# FIFO that another process holds open at both ends: the run neither
# blocks nor writes to it, and is number 1.  Through the held FIFO nothing
# may arrive before the test's own line.
case_counter_not_a_file() {
  local kind before counter holder
  for kind in folder fifo held-fifo; do
    make_program_folder
    mkdir "$prog/tempfiles"
    counter=$prog/files/counter.txt
    if [[ $kind == folder ]]; then
      mkdir "$counter"
    else
      mkfifo "$counter"
    fi
    [[ $kind != held-fifo ]] || exec {holder}<>"$counter"
    before=$(tree_snapshot "$work")
    run_zknew 0
    expect_changes "$work" "$before" "+$prog_name/tempfiles/zknewapp1.bas"
    expect_template_copy "$prog/tempfiles/zknewapp1.bas"
    expect_opened "$prog/tempfiles/zknewapp1.bas"
    [[ $kind != held-fifo ]] || expect_fifo_unwritten "$holder"
  done
}

# What is at the new file's name and is no regular file stays as it is and
# is no new file: a FIFO (read by nobody, or held open by a reader), a
# socket, a device (a link to /dev/null), a folder, a link to nothing.
# Each run ends with 1, the counter advances, and the opener is still
# asked for the name.  Nothing is written into the held FIFO.
case_new_file_name_not_a_file() {
  local kind name before holder
  for kind in fifo held-fifo socket device folder dangling-link; do
    make_program_folder
    mkdir "$prog/tempfiles"
    printf ' 41\r\n' >"$prog/files/counter.txt"
    name=$prog/tempfiles/zknewapp42.bas
    case $kind in
      fifo | held-fifo) mkfifo "$name" ;;
      socket) make_socket "$name" ;;
      device) ln -s /dev/null "$name" ;;
      folder) mkdir "$name" ;;
      dangling-link) ln -s "$work/none.bas" "$name" ;;
    esac
    [[ $kind != held-fifo ]] || exec {holder}<>"$name"
    before=$(tree_snapshot "$work")
    run_zknew 1
    expect_changes "$work" "$before" "~$prog_name/files/counter.txt"
    expect_text "$prog/files/counter.txt" $' 42\r\n'
    expect_opened "$name"
    [[ $kind != held-fifo ]] || expect_fifo_unwritten "$holder"
    echo "$kind at the new file's name: status 1, left as it was, the opener asked"
  done
}

# A counter file that is a symbolic link is never opened through: whoever
# may write the folder could point it at another of the user's files (an
# essay), which a rewrite would cut to " 1".  Such a counter cannot be
# opened, as one held throughout: the file it names is not touched, nothing
# appears where a dangling one points, the link stays, and the run is
# number 1.  A linked template is copied, as Windows follows a link.
case_counter_links() {
  local before target
  for target in essay absent; do
    make_program_folder
    mkdir "$prog/tempfiles" "$work/outside"
    [[ $target == absent ]] || printf 'My essay\r\n' >"$work/outside/$target.txt"
    ln -s "$work/outside/$target.txt" "$prog/files/counter.txt"
    before=$(tree_snapshot "$work")
    run_zknew 0
    expect_changes "$work" "$before" "+$prog_name/tempfiles/zknewapp1.bas"
    [[ -L $prog/files/counter.txt ]] || fail "the linked counter is no longer a link"
    [[ $target == absent ]] || expect_text "$work/outside/$target.txt" $'My essay\r\n'
    expect_template_copy "$prog/tempfiles/zknewapp1.bas"
    expect_opened "$prog/tempfiles/zknewapp1.bas"
    echo "a counter linked to the user's $target: left as it was, run 1"
  done

  make_program_folder
  mkdir "$prog/tempfiles" "$work/outside"
  mv "$prog/files/zktinytemplate.bas" "$work/outside/template.bas"
  ln -s "$work/outside/template.bas" "$prog/files/zktinytemplate.bas"
  before=$(tree_snapshot "$work")
  run_zknew 0
  expect_changes "$work" "$before" "+$prog_name/files/counter.txt" "+$prog_name/tempfiles/zknewapp1.bas"
  expect_template_copy "$prog/tempfiles/zknewapp1.bas"
}

# A scratch folder the user linked elsewhere is followed: the new file lands
# in the linked folder.  A scratch folder linked to nothing is neither
# created nor followed, and the run fails.  A new file's name that is a
# link, to a file outside or to nothing, is a taken name, not written
# through: the target keeps its contents, nothing appears where the
# dangling link points, and the name is opened.  The run succeeds where a
# file is there to open, through the link, and fails where none is.
case_scratch_links() {
  local before
  make_program_folder
  mkdir "$work/elsewhere"
  ln -s "$work/elsewhere" "$prog/tempfiles"
  before=$(tree_snapshot "$work")
  run_zknew 0
  expect_changes "$work" "$before" "+elsewhere/zknewapp1.bas" "+$prog_name/files/counter.txt"
  expect_template_copy "$work/elsewhere/zknewapp1.bas"
  expect_opened "$prog/tempfiles/zknewapp1.bas"

  make_program_folder
  ln -s "$work/gone" "$prog/tempfiles"
  before=$(tree_snapshot "$work")
  run_zknew 1
  expect_changes "$work" "$before" "+$prog_name/files/counter.txt"
  expect_opened "$prog/tempfiles/zknewapp1.bas"

  local target
  for target in outside/victim.bas outside/absent.bas; do
    make_program_folder
    mkdir "$prog/tempfiles" "$work/outside"
    [[ $target == */absent.bas ]] || printf 'PRINT "keep me"\r\n' >"$work/$target"
    ln -s "$work/$target" "$prog/tempfiles/zknewapp1.bas"
    before=$(tree_snapshot "$work")
    if [[ $target == */absent.bas ]]; then run_zknew 1; else run_zknew 0; fi
    expect_changes "$work" "$before" "+$prog_name/files/counter.txt"
    expect_text "$prog/files/counter.txt" $' 1\r\n'
    expect_opened "$prog/tempfiles/zknewapp1.bas"
  done
}

# Rounds of 64 runs started at once in one program folder (see
# concurrent_rounds).
case_concurrent_rounds() {
  concurrent_rounds 64 3
}

run_case "$1"
