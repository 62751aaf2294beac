# shellcheck shell=bash
# shellcheck disable=SC2154 # prefix, run, template: set by the sourcing script
# Shell functions shared by the end-to-end cases of zknew.exe under Wine:
# verdicts, byte and name checks, snapshots of a whole folder tree, folders
# of an exact length, and the recorder as the application the shell starts
# for ".bas".  Sourced after wine-lib.sh, not run.
#
# The sourcing script sets $run (the run folder), $prefix (the prefix a case
# uses) and $template (the bundled template file).

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }

# Commands to run when the script ends, however it ends; the last one given
# runs first.  A time-out's signal ends the script through this trap too.
exit_commands=()
at_exit() {
  exit_commands=("$1" "${exit_commands[@]}")
  trap 'for command in "${exit_commands[@]}"; do eval "$command"; done' EXIT
  trap 'exit 143' TERM INT HUP
}

expect_status() {  # expected actual what
  [ "$2" = "$1" ] || fail "$3 ended with status $2, expected $1"
}

# Standard input as hexadecimal bytes: "20 34 32 0d 0a".
hex() {
  od -An -v -tx1 | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'
}

# The bytes of file $1 in hexadecimal must be $2.
expect_bytes() {
  local actual
  actual=$(hex <"$1" 2>/dev/null)
  [ "$actual" = "$2" ] || fail "$1 holds [$actual], expected [$2]"
}

# The names in folder $1 must be exactly the words $2.
expect_names() {
  local actual
  actual=$(ls -A "$1" 2>/dev/null | sort | tr '\n' ' ' | sed 's/ $//')
  [ "$actual" = "$2" ] || fail "$1 holds [$actual], expected [$2]"
}

expect_template_copy() {
  cmp -s "$template" "$1" || fail "$1 is not a byte-for-byte copy of the template"
}

# Waits up to $2 seconds for the command $1 to succeed.
wait_for() {
  local deadline=$((SECONDS + $2))
  until eval "$1"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
}

# Runs zknew.exe of the Unix folder $1 in prefix ${2:-$prefix}; its exit
# status becomes ours.  Wine starts from a short current folder.
run_zknew() {
  (cd "$run" && wine_in "${2:-$prefix}" "$run" timeout 60 wine "$1/zknew.exe")
}

# Lays out the program folder $1 (a Unix path below drive_c): zknew.exe,
# and files\ with the bundled template and, when $2 is given, a counter
# file holding the bytes of the printf format $2.
lay_program_folder() {
  mkdir -p "$1/files" &&
    cp "$zknew" "$1/zknew.exe" &&
    cp "$template" "$1/files/zktinytemplate.bas" ||
    fail "cannot lay out $1"
  if [ $# -ge 2 ]; then
    # shellcheck disable=SC2059 # the format is the point
    printf "$2" >"$1/files/counter.txt"
  fi
}

# The length of the UTF-8 text $1 in UTF-16 code units.
units() {
  local bytes
  bytes=$(printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE | wc -c) || fail "not UTF-8: $1"
  echo $((bytes / 2))
}

# Prints the Unix path of a folder below the folder $1 (below drive_c of
# $prefix) whose Windows text, with its trailing backslash, is exactly $2
# units long: ASCII components of at most 200 units.  Makes nothing.
folder_of_units() {
  local path=$1 wanted=$2 need
  need=$((wanted - $(units "$(windows_path "$prefix" "$path")\\")))
  ((need >= 2)) || fail "no folder of $wanted units fits below $path"
  # Each component takes its name's length and one backslash.
  while ((need > 203)); do
    path+=/$(printf 'd%.0s' {1..200})
    need=$((need - 201))
  done
  path+=/$(printf "%$((need - 1))s" "" | tr ' ' p)
  echo "$path"
}

# One line for every path below the folder $1: its type and inode, and for
# a file its size, modification time and content hash, for a link its
# target.  A folder's own modification time is left out: it changes
# whenever an entry comes or goes, and the entry itself shows that.
tree_snapshot() {
  # Byte-wise, whatever the names hold.
  local LC_ALL=C
  local path type inode size mtime target
  (cd "$1" && find . -mindepth 1 -printf '%P\0%y\0%i\0%s\0%T@\0%l\0' |
    while IFS= read -r -d '' path && IFS= read -r -d '' type &&
      IFS= read -r -d '' inode && IFS= read -r -d '' size &&
      IFS= read -r -d '' mtime && IFS= read -r -d '' target; do
      case $type in
        f) printf '%s\tf %s %s %s %s\n' "$path" "$inode" "$size" "$mtime" \
             "$(sha256sum <"$path" | cut -c1-64)" ;;
        l) printf '%s\tl %s -> %s\n' "$path" "$inode" "$target" ;;
        *) printf '%s\t%s %s\n' "$path" "$type" "$inode" ;;
      esac
    done | sort)
}

# expect_changes ROOT BEFORE [CHANGE...]: between the snapshot BEFORE of the
# folder ROOT and now, the tree changed exactly by CHANGE..., each "+PATH"
# (made), "-PATH" (removed) or "~PATH" (changed), PATH relative to ROOT.
# Nothing else below ROOT may differ.
expect_changes() {
  local root=$1 before=$2
  shift 2
  local LC_ALL=C
  local -A old=() new=()
  local path info line
  while IFS=$'\t' read -r path info; do [[ -n $path ]] && old[$path]=$info; done <<<"$before"
  while IFS=$'\t' read -r path info; do [[ -n $path ]] && new[$path]=$info; done \
    <<<"$(tree_snapshot "$root")"
  local changes=()
  for path in "${!new[@]}"; do
    if [[ ! -v old[$path] ]]; then
      changes+=("+$path")
    elif [[ ${old[$path]} != "${new[$path]}" ]]; then
      changes+=("~$path")
    fi
  done
  for path in "${!old[@]}"; do [[ -v new[$path] ]] || changes+=("-$path"); done
  local actual expected
  actual=$(printf '%s\n' "${changes[@]}" | sort)
  expected=$(printf '%s\n' "$@" | sort)
  if [[ $actual != "$expected" ]]; then
    local details=""
    for line in "${changes[@]}"; do
      path=${line:1}
      details+="$line"$'\n'"    before: ${old[$path]-absent}"$'\n'"    after:  ${new[$path]-absent}"$'\n'
    done
    fail "the tree below $root changed otherwise than expected"$'\n'"changes:"$'\n'"$actual"$'\n'"expected:"$'\n'"$expected"$'\n'"details:"$'\n'"$details"
  fi
}

# Makes the recorder the application that $prefix associates with ".bas":
# C:\Recorder\recorder.exe, which appends its command line to
# C:\Recorder\recorder.log.  Associations are read from HKCR only.  Sets
# $recorder_dir (Unix) and $recorder_log.
associate_recorder() {
  local recorder_exe=$1
  recorder_dir=$prefix/drive_c/Recorder
  recorder_log=$recorder_dir/recorder.log
  rm -rf "$recorder_dir" && mkdir -p "$recorder_dir" &&
    cp "$recorder_exe" "$recorder_dir/recorder.exe" ||
    fail "cannot lay out $recorder_dir"
  printf 'REM opened only to show that the association works\r\n' >"$recorder_dir/control.bas"
  wine_in "$prefix" "$run" timeout 30 wine reg add 'HKCR\.bas' /ve /d zknew.test.bas /f \
    >/dev/null || fail "cannot register .bas"
  wine_in "$prefix" "$run" timeout 30 wine reg add 'HKCR\zknew.test.bas\shell\open\command' \
    /ve /d '"C:\Recorder\recorder.exe" "%1"' /f >/dev/null ||
    fail "cannot register the open command"
}

# The recorder's log so far, one start a line, CR LF made LF.
recorded() {
  cat "$recorder_log" 2>/dev/null | tr -d '\r'
}

# expect_recorder_started [PATH...]: since associate_recorder, the recorder
# has been started exactly once for each Windows path PATH, in this order,
# and for nothing else.  A start comes 40-80 ms after the program that asked
# for it has ended; to see that no other start is on its way, the shell is
# then asked to open C:\Recorder\control.bas, and once that has been
# recorded, everything asked for before it has had its time.
expect_recorder_started() {
  local path expected="" line
  for path in "$@"; do
    line="\"C:\\Recorder\\recorder.exe\" \"$path\""
    expected+="$line"$'\n'
    wait_for 'recorded | grep -qxF -- "$line"' 30 ||
      fail "the recorder was not started with $path; its log: $(cat "$recorder_log" 2>/dev/null)"
  done
  local control='"C:\Recorder\recorder.exe" "C:\Recorder\control.bas"'
  expected+="$control"
  (cd "$run" && wine_in "$prefix" "$run" timeout 30 wine start 'C:\Recorder\control.bas') ||
    fail "the shell did not take the request to open control.bas"
  wait_for 'recorded | grep -qxF -- "$control"' 30 ||
    fail "the association does not start the recorder; its log: $(cat "$recorder_log" 2>/dev/null)"
  sleep 0.3
  local actual
  actual=$(recorded)
  [ "$actual" = "$expected" ] ||
    fail "the recorder's starts differ"$'\n'"recorded:"$'\n'"$actual"$'\n'"expected:"$'\n'"$expected"
}
