# shellcheck shell=bash
# Shell functions shared by the test suites: verdicts, temporary folders,
# the run prefix of an emulated program, runs without the powers of root,
# homes of a test's own for Wine and the desktop tools, byte checks,
# waiting, jobs in the background, lengths in UTF-16 units and folders of
# an exact length, snapshots of a whole folder tree and the exact
# difference between two of them, a desktop open that records what it was
# asked to open, and a socket at a path of any length.  Sourced, not run;
# it sets no shell options until a suite hands it a case (run_case).
#
# expect_template_copy reads $template, the template file the suite uses.

# ---------------------------------------------------------------------------
# Verdicts.  A suite script defines each of its cases as a function
# case_NAME, written "case_NAME() {" at the start of a line, and ends with
#
#   run_case NAME
#
# The script is its suite's one list of cases: run as "SCRIPT --list" it
# prints the name of each of its case functions, one a line, in the order
# they stand, and does nothing else; CMake reads that list when it
# configures the build, so that every case is a test.  A script sources
# this file before it does anything else, so that listing runs none of it.
# A case function that the list does not show (written in another form)
# fails every case of the script.
#
# A verdict is earned.  The case passes only when its function returned 0:
# the script's last line is then "PASS: NAME" and its status 0.  Anything
# else fails it, with a last line "FAIL: NAME ..." and a status other than 0
# and 77: an unknown name; an exit with any other status; a command of the
# case that fails where nothing checks its status (an ERR trap; a command
# in a condition, or before || or &&, is checked); an unbound variable; an
# error that abandons the case part-way (bash goes on after run_case, and
# the script ends without the case's end); a signal; a process that still
# uses the case's temporary folders 5 s after its end.  A case is skipped
# only through skip, for what a build leaves out by design; its reason is
# the last line.  A tool that scripts/install-deps installs and that is
# missing or does not work is a failure, never a skip (require_tools).
#
# A test of the harness plants faults through ZKNEW_TEST_FAULT
# (plant_in_case, start_job, tests/planted-faults.sh).

# The commands at_exit was given, the last one first.
exit_commands=()
# The case run_case runs, and whether it reached its end.
case_running=""
case_reached_end=0
skip_reason=""

# fail MESSAGE: the test fails, and says where: "FAIL: FILE:LINE: MESSAGE",
# FILE:LINE the place of the check that failed in the suite's script (see
# failed_at).
fail() {
  echo "FAIL: $(failed_at): $*" >&2
  exit 1
}

# failed_at: FILE:LINE of the check that called fail, counted outward from
# the caller of fail: the first line of the suite's script on the way, so
# that a check a library's helper makes for a case (expect_bytes,
# expect_job, require_tools) is named by the line of the case that asked
# for it, and a check of the script's own helper by the helper's line.
# FILE is the script's path in the source tree where it lies there.  With
# no frame of the script (fail called from elsewhere), the caller's place.
failed_at() {
  local frame
  for ((frame = 2; frame < ${#BASH_SOURCE[@]}; frame++)); do
    if [[ ${BASH_SOURCE[frame]} == "$suite_script" ]]; then
      echo "$suite_script_shown:${BASH_LINENO[frame - 1]}"
      return 0
    fi
  done
  echo "${BASH_SOURCE[2]:-?}:${BASH_LINENO[1]:-?}"
}

# skip REASON: the test is skipped (ctest reports exit status 77 so).  Only
# for what the build leaves out by design.
skip() {
  if [[ -n $case_running ]]; then
    skip_reason=$*
  else
    echo "SKIP: $*" >&2
  fi
  exit 77
}

# require_tools TOOL...: each TOOL is a command here.  scripts/install-deps
# installs every tool a suite uses, so a missing one fails the test.
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null ||
      fail "$tool is missing; scripts/install-deps installs it"
  done
}

# at_exit COMMAND: COMMAND runs when the script ends, however it ends (a
# signal too); the last one given runs first.
at_exit() {
  exit_commands=("$1" "${exit_commands[@]}")
  guard_exit
}

# guard_exit: the script's end goes through finish_script, and a signal
# ends it with 128 + the signal's number.
guard_exit() {
  trap finish_script EXIT
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

# finish_script: the EXIT trap.  Runs the commands of at_exit, then gives
# the verdict of the case that run_case ran, as the last line.
finish_script() {
  local status=$? command
  trap - ERR
  set +E
  for command in "${exit_commands[@]}"; do eval "$command"; done
  if ! remove_temporary_folders && ((status == 0 || status == 77)); then
    status=1
  fi
  [[ -n $case_running ]] || exit "$status"
  if ((status == 0 && case_reached_end)); then
    echo "PASS: $case_running"
  elif ((status == 77)) && [[ -n $skip_reason ]]; then
    echo "SKIP: $case_running: $skip_reason"
  elif ((status == 0)); then
    echo "FAIL: $case_running stopped before its end" >&2
    status=1
  elif died_by_signal "$status"; then
    echo "FAIL: $case_running ended by $(signal_name "$status")" >&2
  else
    echo "FAIL: $case_running ended with status $status" >&2
    ((status != 77)) || status=1
  fi
  exit "$status"
}

# temporary_folder NAME: a new empty folder in the machine's temporary
# folder ($TMPDIR, else /tmp), its path in the variable NAME.  It goes with
# all below it when the script ends, however it ends: after the commands of
# at_exit, the jobs still going (each under its own time limit) and the
# processes that still use it, its entries made writable first, so that
# what a case made read-only goes too.
temporary_folders=()
temporary_folder() {
  local made
  made=$(mktemp -d) || fail "no temporary folder"
  temporary_folders+=("$made")
  guard_exit
  printf -v "$1" %s "$made"
}

# remove_temporary_folders: the end of temporary_folder's folders.  A
# process the script did not start itself may still use one: the desktop
# open that a run of zknew started and did not wait for, still writing its
# log there.  The removal waits up to 5 s for such processes to end; one
# still going then is ended, and fails the script as a folder that could
# not be removed does (status 1, the reason on standard error).  The
# planted fault left-running, whose process never ends by itself, is given
# 1 s.
remove_temporary_folders() {
  ((${#temporary_folders[@]} > 0)) || return 0
  wait
  # The script's own shells leave the folders, and so never count as using
  # them.
  cd / || return 1
  local running="" left status=0 seconds=5
  [[ ${ZKNEW_TEST_FAULT:-} != left-running ]] || seconds=1
  if ! wait_for '[[ -z $(processes_using "${temporary_folders[@]}") ]]' $seconds; then
    running=$(processes_using "${temporary_folders[@]}")
    printf 'FAIL: processes still used the temporary folders %d s after the end; ended now:\n%s\n' \
      $seconds "$running" >&2
    # shellcheck disable=SC2046 # one process id a word
    kill $(cut -d: -f1 <<<"$running") 2>/dev/null
    wait_for '[[ -z $(processes_using "${temporary_folders[@]}") ]]' 5
    status=1
  fi
  chmod -R u+w -- "${temporary_folders[@]}" 2>/dev/null
  rm -rf -- "${temporary_folders[@]}"
  left=$(ls -d -- "${temporary_folders[@]}" 2>/dev/null)
  if [[ -n $left ]]; then
    echo "FAIL: temporary folders left behind: $left" >&2
    status=1
  fi
  return $status
}

# processes_using FOLDER...: the processes other than this script that name
# one of FOLDER... in their command line (the program they run, an
# argument) or have their current folder below one, one a line: "ID:
# COMMAND LINE".  Every user's command lines are read, only this user's
# current folders.  The script's own shells count only by their current
# folder: none of its temporary folders can be in its command line.
processes_using() {
  local folder names=() places=() proc id line
  for folder; do
    names+=(-e "$folder")
    places+=(-o -lname "$folder" -o -lname "$folder/*")
  done
  {
    grep -lsaF "${names[@]}" /proc/[0-9]*/cmdline
    find /proc/[0-9]*/cwd -maxdepth 0 \( -false "${places[@]}" \) -print 2>/dev/null
  } | while IFS= read -r proc; do
    id=${proc#/proc/}
    id=${id%%/*}
    [[ $id != "$$" ]] || continue
    line=$(tr '\0' ' ' <"/proc/$id/cmdline" 2>/dev/null) && [[ -n $line ]] || continue
    echo "$id: $line"
  done | sort -u -n
}

# died_by_signal STATUS: whether the exit status STATUS is that of a
# process a signal ended (128 + N).
died_by_signal() {
  (($1 > 128 && $1 <= 128 + 64))
}

# signal_name STATUS: the name of the signal that exit status STATUS tells
# of: SIGSEGV for 139.
signal_name() {
  local name
  name=$(kill -l $(($1 - 128)) 2>/dev/null) || name=$(($1 - 128))
  echo "SIG$name"
}

# The suite's script: the file bash was started with; and its path as a
# failure names it (failed_at): from the source tree's root when it lies
# there (tests/native/cases.sh), else as bash was given it.
suite_script=${BASH_SOURCE[-1]}
suite_script_shown=$suite_script
set_suite_script_shown() {
  local root folder
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." 2>/dev/null && pwd -P) &&
    folder=$(cd "$(dirname "$suite_script")" 2>/dev/null && pwd -P) &&
    [[ $folder/ == "$root"/* ]] &&
    suite_script_shown=${folder#"$root"/}/${suite_script##*/}
}
set_suite_script_shown || true

# list_cases: the cases of the suite's script, as "SCRIPT --list" prints
# them: the NAME of each line "case_NAME() {".
list_cases() {
  sed -n 's/^case_\([A-Za-z0-9_]*\)() {$/\1/p' "$suite_script"
}

# unlisted_cases: the case functions that the suite's script defines and
# its list does not show, one a line.  Bash's own record of where each
# function was defined tells them; the case functions of a sourced file
# (none is a case of this suite) are left aside.
unlisted_cases() {
  local listed name file
  listed=$(list_cases)
  shopt -s extdebug
  while read -r _ _ name; do
    [[ $name == case_* ]] || continue
    read -r _ _ file < <(declare -F "$name")
    [[ $file == "$suite_script" ]] || continue
    grep -qxF -- "${name#case_}" <<<"$listed" || echo "$name"
  done < <(declare -F)
}

# run_case NAME: runs the case function case_NAME, and ends the script
# with its verdict (see above).
run_case() {
  set -u
  case_running=${1:-"(no name)"}
  guard_exit
  local unlisted
  unlisted=$(unlisted_cases)
  [[ -z $unlisted ]] || fail "${suite_script##*/} --list does not show the case functions" \
    "${unlisted//$'\n'/, }, so they never run: write each as 'case_NAME() {' at the start of a line"
  [[ -n ${1:-} ]] && grep -qxF -- "$1" <<<"$(list_cases)" && declare -F "case_$1" >/dev/null ||
    fail "no case named '${1:-}'"
  set -E
  trap 'case_command_failed $? "$BASH_COMMAND" "${BASH_SOURCE[0]}" "$LINENO"' ERR
  "case_$1"
  trap - ERR
  set +E
  case_reached_end=1
  exit 0
}

# case_command_failed STATUS COMMAND FILE LINE: the ERR trap of a case.
# fail names the line of the case; the command's own place is added where
# it lies in another file (a library's helper).
case_command_failed() {
  local inside=""
  [[ $3 == "$suite_script" ]] || inside=" (at ${3##*/}:$4)"
  fail "a command of the case failed with status $1, and nothing checked it: $2$inside"
}

# plant_in_case: at the place where a case runs the program, the fault that
# ZKNEW_TEST_FAULT names, as if the case itself did it there.  Each one
# must fail the case (tests/planted-faults.sh).
plant_in_case() {
  local fault=${ZKNEW_TEST_FAULT:-}
  case $fault in
    '' | failing-wait) return 0 ;;
  esac
  echo "PLANTED: $fault" >&2
  # shellcheck disable=SC2154 # the unbound variable is the fault
  case $fault in
    exit-3) exit 3 ;;
    exit-0) exit 0 ;;
    unbound) : "$zknew_planted_unbound_variable" ;;
    error) false ;;
    aborted) : $((1 / 0)) ;;
    killed) kill -TERM $$ ;;
    left-running)
      # A process that outlives the case in a folder of the case's own, as
      # a desktop open would that a run started and nothing waited for.
      local planted
      temporary_folder planted
      # One process, which nothing but its end stops.
      ( (cd / && exec python3 -c 'import sys, time; time.sleep(30); open(sys.argv[1] + "/late", "w")' \
        "$planted" </dev/null >/dev/null 2>&1) &)
      ;;
    failed-check) expect_text /dev/null planted ;;
    *) fail "no fault named $fault to plant" ;;
  esac
}

# ---------------------------------------------------------------------------
# Runs of a program built for another processor: they start through the
# emulator that ZKNEW_RUN_PREFIX names, its words split at spaces, as
# $run_prefix (empty in a native build).
# shellcheck disable=SC2034 # read by the suites
read -r -a run_prefix <<<"${ZKNEW_RUN_PREFIX:-}"

# ---------------------------------------------------------------------------
# Runs without the powers of root: root reads and writes past any file's
# mode, so a case whose point is a mode that refuses (a read-only file or
# folder) starts the program through $plain_user.  For root it is a user
# namespace in which root is an ordinary user (uid 1000) and has no
# powers over the files, which keep their owner; for any other user it is
# empty, as that user is plain already.
# shellcheck disable=SC2034 # read by the suites
if ((EUID == 0)); then
  plain_user=(unshare --user --map-user=1000 --map-group=1000 --)
else
  plain_user=()
fi

# ---------------------------------------------------------------------------
# Homes of a test's own.  Wine and the desktop tools keep what they make for
# a user in that user's home, cache, settings and runtime folders: every
# Wine process writes fontconfig's font cache below XDG_CACHE_HOME where the
# machine has none of its own, gio makes its runtime folder, a desktop tool
# may reach the session's bus.  Each of them that a test starts runs with
# the folders of a home of the test's own, never the user's.

# own_home FOLDER: makes FOLDER such a home, with its cache, settings, data
# and state folders where the XDG names put them by default and a runtime
# folder of mode 700, and sets $home_env: the environment that gives a
# command that home, as VARIABLE=VALUE words for env: HOME,
# XDG_CACHE_HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_STATE_HOME and
# XDG_RUNTIME_DIR below FOLDER, and a session bus in its runtime folder,
# where none listens.  A command may set any of them again after these.
own_home() {
  # shellcheck disable=SC2034 # read by the suites
  home_env=(HOME="$1" XDG_CACHE_HOME="$1/.cache" XDG_CONFIG_HOME="$1/.config"
    XDG_DATA_HOME="$1/.local/share" XDG_STATE_HOME="$1/.local/state"
    XDG_RUNTIME_DIR="$1/.runtime" DBUS_SESSION_BUS_ADDRESS="unix:path=$1/.runtime/bus")
  [[ -d $1/.runtime ]] && return 0
  # Made last, as two calls at once may make it: once there, all is there.
  mkdir -p "$1/.cache" "$1/.config" "$1/.local/share" "$1/.local/state" &&
    { mkdir -m 700 "$1/.runtime" 2>/dev/null || [[ -d $1/.runtime ]]; } ||
    fail "cannot make the home folder $1"
}

# ---------------------------------------------------------------------------
# Jobs in the background.

# start_job COMMAND...: runs COMMAND in the background; $! is its process
# id, for expect_job.  With the fault failing-wait planted, the first job
# of the script ends with status 3 at once instead.
planted_job=0
start_job() {
  if [[ ${ZKNEW_TEST_FAULT:-} == failing-wait ]] && ((!planted_job)); then
    planted_job=1
    echo "PLANTED: failing-wait" >&2
    (exit 3) &
    return 0
  fi
  "$@" &
}

# expect_job STATUS WHAT PID: waits for the job PID, which must end with
# STATUS.  WHAT names it in the failure.
expect_job() {
  local status=0
  wait "$3" || status=$?
  [[ $status == "$1" ]] || fail "$2 ended with status $status, expected $1"
}

# await_job PID WHAT CONDITION SECONDS FAILURE: while the job PID (WHAT)
# runs, waits until the shell command CONDITION succeeds, for at most
# SECONDS seconds.  If it never does, the case fails with FAILURE, and
# with the job's status where the job ended first.  (The arguments stay
# positional: CONDITION may read any variable of the case.)
await_job() {
  wait_for "{ $3; } || ! kill -0 $1 2>/dev/null" "$4" || true
  eval "$3" && return 0
  kill -0 "$1" 2>/dev/null && fail "$5"
  local job_status=0
  wait "$1" || job_status=$?
  fail "$5; $2 ended first, with status $job_status"
}

# seconds_since START: the seconds since START (an $EPOCHREALTIME), to the
# hundredth.
seconds_since() {
  local start=${1//[!0-9]/} now=${EPOCHREALTIME//[!0-9]/}
  local centis=$(((now - start + 5000) / 10000))
  printf '%d.%02d\n' $((centis / 100)) $((centis % 100))
}

# hex: standard input as hexadecimal bytes, "20 34 32 0d 0a".
hex() {
  od -An -v -tx1 | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'
}

# expect_bytes FILE HEX...: FILE holds exactly the bytes HEX..., given one
# a word (20 34 32 0d 0a) or all in one ("20 34 32 0d 0a").
expect_bytes() {
  local file=$1 actual
  shift
  actual=$(hex <"$file") || fail "cannot read $file"
  [[ $actual == "$*" ]] || fail "$file holds [$actual], expected [$*]"
}

# expect_text FILE TEXT: FILE holds exactly the bytes of TEXT.
expect_text() {
  expect_bytes "$1" "$(printf '%s' "$2" | hex)"
}

# expect_template_copy FILE: FILE is byte for byte the template $template.
# shellcheck disable=SC2154 # template: set by the sourcing suite
expect_template_copy() {
  cmp -s "$template" "$1" || fail "$1 is not a byte-for-byte copy of the template"
}

# wait_for COMMAND SECONDS: runs the shell command COMMAND every 0.05 s
# until it succeeds, for at most SECONDS seconds; returns 1 if it never
# did.
wait_for() {
  local wait_until=$((${EPOCHREALTIME//[!0-9]/} + $2 * 1000000))
  until eval "$1"; do
    ((${EPOCHREALTIME//[!0-9]/} < wait_until)) || return 1
    sleep 0.05
  done
}

# units TEXT: the length of the UTF-8 text TEXT in UTF-16 code units.
units() {
  local - bytes
  set -o pipefail
  bytes=$(printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE | wc -c) || fail "not UTF-8: $1"
  echo $((bytes / 2))
}

# folder_of_units PARENT UNITS [TEXT]: prints the path of a folder below
# the folder PARENT whose text, with its trailing separator, is exactly
# UNITS units long: ASCII components of at most 200 units below PARENT.
# TEXT is PARENT's text as the program sees it (PARENT itself unless
# given; a Windows path for zknew.exe).  Makes nothing.
folder_of_units() {
  local path=$1 text=${3:-$1} wanted=$2 need
  need=$((wanted - $(units "$text/")))
  ((need >= 2)) || fail "no folder of $wanted units fits below $text"
  # Each component takes its name's length and one separator.
  while ((need > 203)); do
    path+=/$(printf 'd%.0s' {1..200})
    need=$((need - 201))
  done
  path+=/$(printf "%$((need - 1))s" "" | tr ' ' p)
  echo "$path"
}

# tree_snapshot ROOT: one line for every path below ROOT: its type, mode
# and inode, and for a file its size, modification time and content hash,
# for a link its target.  A folder's own modification time is left out: it
# changes whenever an entry is added, and the entry itself shows that.
tree_snapshot() {
  # Byte-wise: in a UTF-8 locale bash's read takes the NUL after a cut-short
  # sequence as part of it.
  local LC_ALL=C
  local path type mode inode size mtime target
  (cd "$1" && find . -mindepth 1 -printf '%P\0%y\0%m\0%i\0%s\0%T@\0%l\0' |
    while IFS= read -r -d '' path && IFS= read -r -d '' type &&
      IFS= read -r -d '' mode && IFS= read -r -d '' inode &&
      IFS= read -r -d '' size && IFS= read -r -d '' mtime &&
      IFS= read -r -d '' target; do
      case $type in
        f) printf '%s\tf %s %s %s %s %s\n' "$path" "$mode" "$inode" "$size" "$mtime" \
             "$(sha256sum <"$path" | cut -c1-64)" ;;
        l) printf '%s\tl %s -> %s\n' "$path" "$inode" "$target" ;;
        d) printf '%s\td %s %s\n' "$path" "$mode" "$inode" ;;
        *) printf '%s\t%s %s %s\n' "$path" "$type" "$mode" "$inode" ;;
      esac
    done | LC_ALL=C sort)
}

# tree_changes ROOT BEFORE: what changed below ROOT since the snapshot
# BEFORE, one line a path in path order: "+PATH" (created), "-PATH"
# (removed) or "~PATH" (type, mode, inode, time, link target or content
# changed), PATH relative to ROOT, then a tab and the path's entries before
# and after ("absent" where there is none).
tree_changes() {
  local root=$1 before=$2
  local LC_ALL=C
  local -A old=() new=()
  local path info
  while IFS=$'\t' read -r path info; do [[ -n $path ]] && old[$path]=$info; done <<<"$before"
  while IFS=$'\t' read -r path info; do [[ -n $path ]] && new[$path]=$info; done \
    <<<"$(tree_snapshot "$root")"
  {
    for path in "${!new[@]}"; do
      if [[ ! -v old[$path] ]]; then
        printf '+%s\tabsent | %s\n' "$path" "${new[$path]}"
      elif [[ ${old[$path]} != "${new[$path]}" ]]; then
        printf '~%s\t%s | %s\n' "$path" "${old[$path]}" "${new[$path]}"
      fi
    done
    for path in "${!old[@]}"; do
      [[ -v new[$path] ]] || printf -- '-%s\t%s | absent\n' "$path" "${old[$path]}"
    done
  } | sort
}

# expect_changes ROOT BEFORE [CHANGE...]: between the snapshot BEFORE of
# ROOT and now, the tree changed exactly by CHANGE... (each as tree_changes
# spells it, without the entries).  Nothing else may differ.
expect_changes() {
  local root=$1 before=$2
  shift 2
  local LC_ALL=C
  local changes actual expected
  changes=$(tree_changes "$root" "$before")
  actual=$(cut -f1 <<<"$changes" | sed '/^$/d')
  expected=$(printf '%s\n' "$@" | sed '/^$/d' | sort)
  [[ $actual == "$expected" ]] ||
    fail "the tree below $root changed otherwise than expected"$'\n'"changes:"$'\n'"$actual"$'\n'"expected:"$'\n'"$expected"$'\n'"details (before | after):"$'\n'"$changes"
}

# recording_opener FOLDER: FOLDER/xdg-open, a desktop open that appends
# each of its arguments, one a line, to the file that ZKNEW_OPENER_LOG
# names in its environment.  It lifts a soft file-size limit that a test
# puts on zknew.
recording_opener() {
  mkdir -p "$1" || fail "cannot make $1"
  cat >"$1/xdg-open" <<'SCRIPT'
#!/bin/sh
ulimit -f unlimited 2>/dev/null
for argument in "$@"; do printf '%s\n' "$argument" >>"$ZKNEW_OPENER_LOG"; done
SCRIPT
  chmod 755 "$1/xdg-open"
}

# make_socket PATH: a Unix socket at PATH, no process listening.  It is
# bound by its name from its own folder: a socket's address holds at most
# 107 bytes, and a path below a long TMPDIR may hold more.
make_socket() {
  (cd "$(dirname "$1")" &&
    python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "${1##*/}") ||
    fail "cannot make a socket at $1"
}

# source_identity SOURCE_DIR: the commit the source SOURCE_DIR is, asked of
# its packaging/source-commit here and not of the build: in $source_commit
# (40 digits), $source_epoch (its date, in seconds) and $source_version_note
# ("9789b27" or "9789b27, modified"), which zknew --version gives in
# parentheses.  In a clone, git must tell the same commit, date and state.
# shellcheck disable=SC2034 # the suites read them
source_identity() {
  local script=$1/packaging/source-commit identity modified git_says
  identity=$(sh "$script" "$1") || fail "packaging/source-commit cannot tell the commit of $1"
  source_commit=$(sh "$script" --get commit - <<<"$identity") &&
    source_epoch=$(sh "$script" --get epoch - <<<"$identity") &&
    modified=$(sh "$script" --get modified - <<<"$identity") &&
    source_version_note=$(sh "$script" --get version - <<<"$identity") ||
    fail "packaging/source-commit --get cannot read what it said of $1:"$'\n'"$identity"
  [[ $source_commit =~ ^[0-9a-f]{40}$ ]] || fail "no commit for $1: $source_commit"
  if [[ -e $1/.git ]]; then
    git_says=$(git -C "$1" log -1 --format='%H %ct') || fail "git cannot read the commit of $1"
    [[ -z $(GIT_OPTIONAL_LOCKS=0 git -C "$1" status --porcelain --untracked-files=no) ]] ||
      git_says+=" modified"
    [[ $git_says == "$source_commit $source_epoch${modified:+ $modified}" ]] ||
      fail "packaging/source-commit says \"$source_commit $source_epoch${modified:+ $modified}\" of $1, git \"$git_says\""
  fi
}

# ---------------------------------------------------------------------------
# "SCRIPT --list": the suite's cases, and nothing else of the script.
if [[ ${1:-} == --list ]]; then
  list_cases
  exit 0
fi
