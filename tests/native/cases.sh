#!/bin/bash
# End-to-end cases of the native zknew, one per function.
#
#   cases.sh CASE ZKNEW TEMPLATE
#
# runs the function case_CASE against the zknew binary ZKNEW and the
# template file TEMPLATE, each in a fresh temporary program folder.  Every
# run's exit status is checked: 0 when the new file is there (made, or
# kept under a taken name) and the opener was started, 1 when not.
# "cases.sh --list" names the cases (tests/lib.sh).

# shellcheck source=tests/native/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
zknew=$(realpath "$2")
template=$(realpath "$3")

# A sanitizer's leak check cannot run under a tracer: traced runs go
# without it.
untraced_leaks=ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0

# A bare program folder: the scratch folder and the counter file appear,
# the new file is the template, and the opener gets its full path.
case_first_run() {
  make_program_folder
  local before
  before=$(tree_snapshot "$work")
  run_zknew 0
  expect_changes "$work" "$before" "+$prog_name/tempfiles" "+$prog_name/tempfiles/zknewapp1.bas" \
    "+$prog_name/files/counter.txt"
  expect_bytes "$prog/files/counter.txt" 20 31 0d 0a
  expect_template_copy "$prog/tempfiles/zknewapp1.bas"
  expect_opened "$prog/tempfiles/zknewapp1.bas"
}

# The stored count is advanced and rewritten in its exact form; a second
# line does not survive the rewrite.
case_counter_advances() {
  make_program_folder
  mkdir "$prog/tempfiles"
  printf ' 41\r\nsecond line\r\n' >"$prog/files/counter.txt"
  local before
  before=$(tree_snapshot "$work")
  run_zknew 0
  expect_changes "$work" "$before" "+$prog_name/tempfiles/zknewapp42.bas" \
    "~$prog_name/files/counter.txt"
  expect_bytes "$prog/files/counter.txt" 20 34 32 0d 0a
  expect_template_copy "$prog/tempfiles/zknewapp42.bas"
  expect_opened "$prog/tempfiles/zknewapp42.bas"
}

# A file that already has the new file's name holds what the user wrote
# there: it is kept as it is and opened, and the counter goes on.  The file
# is there, so the run succeeds.
case_existing_file_kept() {
  make_program_folder
  mkdir "$prog/tempfiles"
  printf ' 41\r\n' >"$prog/files/counter.txt"
  printf '10 PRINT "MINE"\r\n' >"$prog/tempfiles/zknewapp42.bas"
  local before
  before=$(tree_snapshot "$work")
  run_zknew 0
  expect_changes "$work" "$before" "~$prog_name/files/counter.txt"
  expect_bytes "$prog/files/counter.txt" 20 34 32 0d 0a
  expect_bytes "$prog/tempfiles/zknewapp42.bas" 31 30 20 50 52 49 4e 54 20 22 4d 49 4e 45 22 0d 0a
  expect_opened "$prog/tempfiles/zknewapp42.bas"
}

# Without a template the counter still advances and the opener is still
# asked, for a file that does not exist; the run fails.
case_missing_template() {
  make_program_folder
  rm "$prog/files/zktinytemplate.bas"
  local before
  before=$(tree_snapshot "$work")
  run_zknew 1
  expect_changes "$work" "$before" "+$prog_name/tempfiles" "+$prog_name/files/counter.txt"
  expect_bytes "$prog/files/counter.txt" 20 31 0d 0a
  [[ -z $(ls -A "$prog/tempfiles") ]] || fail "a new file appeared without a template"
  expect_opened "$prog/tempfiles/zknewapp1.bas"
}

# A plain file where the scratch folder belongs stays as it is; the counter
# advances and the opener is asked all the same, and the run fails.
case_tempfiles_is_a_file() {
  make_program_folder
  printf 'not a folder\n' >"$prog/tempfiles"
  local before
  before=$(tree_snapshot "$work")
  run_zknew 1
  expect_changes "$work" "$before" "+$prog_name/files/counter.txt"
  expect_bytes "$prog/files/counter.txt" 20 31 0d 0a
  expect_opened "$prog/tempfiles/zknewapp1.bas"
}

# Without "files" nothing can be counted or copied: every run is number 1,
# only the scratch folder is made, and each run fails.
case_no_files_folder() {
  make_program_folder
  rm -r "$prog/files"
  local before
  before=$(tree_snapshot "$work")
  run_zknew 1
  run_zknew 1
  expect_changes "$work" "$before" "+$prog_name/tempfiles"
  [[ -z $(ls -A "$prog/tempfiles") ]] || fail "a new file appeared without a template"
  expect_opened "$prog/tempfiles/zknewapp1.bas" "$prog/tempfiles/zknewapp1.bas"
}

# A counter file that another process holds (a sync tool, a scanner) is
# tried again every 50 ms for at most 2 s.  Held for a moment, about 300 ms
# after the run first met it, it is waited for: the run takes the next
# number and makes its new file, and the user's zknewapp1.bas from long
# ago stays as it was.  Held throughout, it cannot be read and is not
# rewritten: the run is number 1, the count stays, and zknewapp1.bas is
# kept and opened.  The run's tries show in its trace; the time a run took
# is printed, under a time limit far beyond the 2 s.
case_counter_held() {
  require_tools strace flock
  local hold before start seconds trace runner tries
  local try='counter.txt>, LOCK_EX|LOCK_NB) = '
  for hold in briefly throughout; do
    make_program_folder
    mkdir "$prog/tempfiles"
    printf ' 41\r\n' >"$prog/files/counter.txt"
    printf '10 REM MY FIRST\r\n' >"$prog/tempfiles/zknewapp1.bas"
    before=$(tree_snapshot "$work")
    hold_counter
    trace=$recorder/trace
    start=$EPOCHREALTIME
    start_job run_zknew 0 env "$untraced_leaks" strace -f -qq -y -e trace=flock -o "$trace"
    runner=$!
    if [[ $hold == briefly ]]; then
      await_job "$runner" "the run" 'grep -qsF -- "${try}-1 EAGAIN" "$trace"' 5 \
        "the run did not meet the held counter file"
      sleep 0.3
      release_counter
      expect_job 0 "the run" "$runner"
      seconds=$(seconds_since "$start")
      expect_changes "$work" "$before" "~$prog_name/files/counter.txt" \
        "+$prog_name/tempfiles/zknewapp42.bas"
      expect_bytes "$prog/files/counter.txt" 20 34 32 0d 0a
      expect_template_copy "$prog/tempfiles/zknewapp42.bas"
      expect_opened "$prog/tempfiles/zknewapp42.bas"
    else
      expect_job 0 "the run" "$runner"
      seconds=$(seconds_since "$start")
      release_counter
      expect_changes "$work" "$before"
      expect_bytes "$prog/files/counter.txt" 20 34 31 0d 0a
      expect_opened "$prog/tempfiles/zknewapp1.bas"
    fi
    tries=$(grep -cF -- "$try" "$trace") || tries=0
    ((tries > 1)) || fail "the run tried the held counter file $tries times"
    echo "counter held $hold: the run ended with 0 after $seconds s (traced), $tries tries of the counter file"
  done
}

# A counter file that cannot be written is read but stays as it was: every
# run gets the same number.  The first run makes that new file; the user
# writes in it, and the second run keeps the edit and opens it again.  The
# runs are those of a plain user (root writes through a read-only mode).
case_counter_read_only() {
  make_program_folder
  mkdir "$prog/tempfiles"
  local counter=$prog/files/counter.txt
  printf ' 41\r\n' >"$counter"
  chmod 444 "$counter"
  local before
  before=$(tree_snapshot "$work")
  run_zknew 0 "${plain_user[@]}"
  expect_template_copy "$prog/tempfiles/zknewapp42.bas"
  printf '20 PRINT "EDITED"\r\n' >>"$prog/tempfiles/zknewapp42.bas"
  local edited
  edited=$(hex <"$prog/tempfiles/zknewapp42.bas")
  run_zknew 0 "${plain_user[@]}"
  expect_changes "$work" "$before" "+$prog_name/tempfiles/zknewapp42.bas"
  expect_bytes "$counter" 20 34 31 0d 0a
  expect_bytes "$prog/tempfiles/zknewapp42.bas" "$edited"
  expect_opened "$prog/tempfiles/zknewapp42.bas" "$prog/tempfiles/zknewapp42.bas"
}

# A file-size limit (a full quota, say) never ends the run by its signal:
# a write beyond the limit fails.  The counter's one write is whole or not
# at all, so the counter holds the old line or the new one; a copy the
# limit cut short is removed; the opener is still asked; and the run ends
# by itself with 1, since no new file is there.  The next run without the
# limit goes on from the stored count.  The template is 4 KiB, so that half
# of it lets the counter's write through and cuts the copy.  Rows: the
# limit in bytes, the counter's count after the limited run.  The limit is
# a soft one, which the recording opener lifts for itself.
case_file_size_limits() {
  local scratch template
  temporary_folder scratch
  template=$scratch/template.bas
  : >"$template"
  local line=0
  while (($(stat -c %s "$template") < 4096)); do
    printf '%d PRINT "a line of a template of some KiB"\r\n' $((line += 10)) >>"$template"
  done
  truncate -s 4096 "$template"
  local rows=("0 99" "3 99" "5 99" "2048 100")
  local row limit count next before
  for row in "${rows[@]}"; do
    read -r limit count <<<"$row"
    make_program_folder
    mkdir "$prog/tempfiles"
    printf ' 99\r\n' >"$prog/files/counter.txt"
    before=$(tree_snapshot "$work")
    run_zknew 1 prlimit --fsize="$limit:unlimited"
    if ((count == 99)); then
      expect_changes "$work" "$before"
    else
      expect_changes "$work" "$before" "~$prog_name/files/counter.txt"
    fi
    expect_text "$prog/files/counter.txt" " $count"$'\r\n'
    echo "limit $limit bytes: status 1, counter [$(hex <"$prog/files/counter.txt")], tempfiles: [$(ls -A "$prog/tempfiles")]"
    next=$((count + 1))
    run_zknew 0
    expect_changes "$work" "$before" "~$prog_name/files/counter.txt" \
      "+$prog_name/tempfiles/zknewapp$next.bas"
    expect_text "$prog/files/counter.txt" " $next"$'\r\n'
    expect_template_copy "$prog/tempfiles/zknewapp$next.bas"
    expect_opened "$prog/tempfiles/zknewapp100.bas" "$prog/tempfiles/zknewapp$next.bas"
    echo "  then without a limit: status 0, counter [$(hex <"$prog/files/counter.txt")], tempfiles: [$(ls -A "$prog/tempfiles")]"
  done
}

# A new file gets the template's permission bits plus owner read and write,
# under the umask: no more readable than the template, and the user's to
# save.  The template is never changed.  Rows: the template's mode, the
# umask, the new file's mode.
case_new_file_modes() {
  local rows=("600 022 600" "600 077 600" "644 022 644" "644 077 600" "444 022 644" "444 077 600")
  local row mode mask expected actual before_template
  for row in "${rows[@]}"; do
    read -r mode mask expected <<<"$row"
    make_program_folder
    chmod "$mode" "$prog/files/zktinytemplate.bas"
    before_template=$(tree_snapshot "$prog/files")
    # shellcheck disable=SC2016 # expanded by the shell that sets the umask
    run_zknew 0 sh -c 'umask "$0" && exec "$@"' "$mask"
    expect_template_copy "$prog/tempfiles/zknewapp1.bas"
    actual=$(stat -c %a "$prog/tempfiles/zknewapp1.bas")
    [[ $actual == "$expected" ]] ||
      fail "a template of mode $mode under umask $mask gave a new file of mode $actual, expected $expected"
    expect_changes "$prog/files" "$before_template" "+counter.txt"
    echo "template $mode, umask $mask: new file $actual, template $(stat -c %a "$prog/files/zktinytemplate.bas")"
  done
}

# --help and -h give the usage and the folder this user's runs use now,
# --version the version and the commit (the package tests hold it to the
# source's), each on standard output alone with status 0.  Nothing below
# the program folder is touched: the trace of the file calls names no path
# there but the program's own start and, for --help, the two questions a
# run asks first (whether the folder carries the installed-for-everyone
# mark and whether it takes new entries); the opener is not asked.  Every
# other argument is ignored: a run with --foo makes its new file as usual.
case_help_and_version() {
  require_tools strace
  make_program_folder
  printf ' 41\r\n' >"$prog/files/counter.txt"
  local before argument path paths
  local trace=$recorder/trace stdout=$recorder/stdout stderr=$recorder/stderr
  before=$(tree_snapshot "$work")
  for argument in --help -h --version; do
    (cd "$recorder" && timeout 10 env "$untraced_leaks" \
      strace -f -qq -s 4096 -e trace=%file -o "$trace" \
      "${run_prefix[@]}" "$prog/zknew" "$argument" </dev/null >"$stdout" 2>"$stderr") ||
      fail "zknew $argument exited with status $?: $(cat "$stderr")"
    [[ ! -s $stderr ]] || fail "zknew $argument wrote to standard error: $(cat "$stderr")"
    case $argument in
      --help)
        head -n1 "$stdout" | grep -q '^Usage: zknew' ||
          fail "zknew --help printed no usage:"$'\n'"$(cat "$stdout")"
        grep -qxF "Your new programs: $prog/tempfiles" "$stdout" ||
          fail "zknew --help does not name the folder of the new programs:"$'\n'"$(cat "$stdout")"
        cp "$stdout" "$recorder/help"
        ;;
      -h) cmp -s "$stdout" "$recorder/help" || fail "zknew -h printed otherwise than --help" ;;
      --version)
        grep -qxE 'zknew [0-9]+(\.[0-9]+)+ \(([0-9a-f]{7}(, modified)?|commit unknown)\)' "$stdout" &&
          (($(wc -l <"$stdout") == 1)) ||
          fail "zknew --version printed:"$'\n'"$(cat "$stdout")"
        ;;
    esac
    # The first path each traced call names; the first call is the start.
    paths=$(sed -nE '1d; s/^[0-9]+ +[a-z0-9_]+\([^"]*"([^"]*)".*/\1/p' "$trace")
    head -n1 "$trace" | grep -qE "execve\(\"([^\"]*/)?${run_prefix[0]:-$prog/zknew}\"" ||
      fail "strace recorded no start of zknew:"$'\n'"$(head -c 2000 "$trace")"
    while IFS= read -r path; do
      # An emulator finds and reads the program it runs.
      [[ ${#run_prefix[@]} -gt 0 && ($path == "$prog" || $path == "$prog/zknew") ]] && continue
      # The mark's question, whose missing file leads to a look at its
      # folder, and the question whether the folder takes new entries.
      [[ $argument != --version && ($path == "$prog/zkinstalled.txt" || $path == "$prog" ||
        $path == "$prog/") ]] && continue
      [[ -z $path || ($path == /* && $path != "$prog" && $path != "$prog/"*) ]] ||
        fail "zknew $argument named $path:"$'\n'"$(cat "$trace")"
    done <<<"$paths"
    echo "zknew $argument: status 0, $(wc -l <"$stdout") line(s) on standard output, no path below the program folder in $(wc -l <"$trace") traced file calls"
  done
  expect_changes "$work" "$before"
  expect_not_opened

  run_arguments=(--foo)
  run_zknew 0
  expect_changes "$work" "$before" "+$prog_name/tempfiles" "+$prog_name/tempfiles/zknewapp42.bas" \
    "~$prog_name/files/counter.txt"
  expect_bytes "$prog/files/counter.txt" 20 34 32 0d 0a
  expect_template_copy "$prog/tempfiles/zknewapp42.bas"
  expect_opened "$prog/tempfiles/zknewapp42.bas"
}

# A run prints nothing, even when the opener speaks (as the real xdg-open
# does where no desktop takes the file): the opener's standard input,
# output and error are the null device, so nothing of it reaches where the
# run was started, and it reads nothing meant for the run.
case_run_prints_nothing() {
  make_program_folder
  cat >"$recorder/bin/xdg-open" <<'SCRIPT'
#!/bin/sh
echo "the opener on standard output"
echo "the opener on standard error" >&2
streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2 | tr '\n' ' ')
printf '%s\n' "$1" >>"$ZKNEW_OPENER_LOG"
printf '%s\n' "$streams" >"$ZKNEW_OPENER_LOG.streams"
SCRIPT
  run_input=$recorder/typed
  printf 'typed at the terminal\n' >"$run_input"
  run_zknew 0
  wait_for '[[ -s $opener_log.streams ]]' 5 || fail "the opener did not run"
  expect_text "$opener_log.streams" $'/dev/null /dev/null /dev/null \n'
  [[ ! -s $run_output ]] || fail "the opener's words reached the run's output: $(cat "$run_output")"
  expect_opened "$prog/tempfiles/zknewapp1.bas"
}

# A first line larger than the memory the process may have is read like
# any other, a piece at a time: its count goes on.
case_first_line_beyond_memory() {
  # Under qemu-user the limit bounds the emulator, not the program:
  # qemu-arm reserves the 32-bit guest's whole 4 GiB at start (and fails
  # under the limit), qemu-aarch64 takes some 250 MiB of its own (the
  # limit of the case).
  if ((${#run_prefix[@]})); then
    skip "under the emulator an address-space limit bounds qemu-user, not the program: qemu-arm reserves the 4 GiB of a 32-bit program at start, qemu-aarch64 takes some 250 MiB of its own"
  fi
  # A sanitizer's shadow memory does not fit under the limit.
  local libraries
  libraries=$(ldd "$zknew")
  if grep -q -E 'lib(a|ub|t)san' <<<"$libraries"; then
    skip "a sanitizer build cannot run under an address-space limit"
  fi
  make_program_folder
  mkdir "$prog/tempfiles"
  # "41" and 300 MB of NUL bytes, all of them one line, on no disk space.
  printf '41' >"$prog/files/counter.txt"
  truncate -s 300M "$prog/files/counter.txt"
  local before
  before=$(tree_snapshot "$work")
  # Two million pieces of 128 bytes take a debug build some seconds.
  run_seconds=60
  run_zknew 0 prlimit --as=$((250 * 1024 * 1024))
  expect_changes "$work" "$before" "~$prog_name/files/counter.txt" \
    "+$prog_name/tempfiles/zknewapp42.bas"
  expect_bytes "$prog/files/counter.txt" 20 34 32 0d 0a
  expect_template_copy "$prog/tempfiles/zknewapp42.bas"
  expect_opened "$prog/tempfiles/zknewapp42.bas"
}

# An opener that cannot be started fails the run with status 1; the new
# file is made and the count goes on all the same.  The xdg-open first on
# PATH is no program (neither machine code nor a #! script): its start
# fails, as it does where there is no xdg-open at all.
case_opener_not_started() {
  # posix_spawnp hears of a failed start from the child that shares its
  # memory (vfork); qemu-user runs that child as a fork, with memory of its
  # own, so there every opener is reported as started.
  if ((${#run_prefix[@]})); then
    skip "under the emulator an opener that cannot be started is reported as started: qemu-user emulates vfork as fork, so posix_spawnp never hears that the start failed"
  fi
  make_program_folder
  printf 'not a program\n' >"$recorder/bin/xdg-open"
  local before
  before=$(tree_snapshot "$work")
  run_zknew 1
  expect_changes "$work" "$before" "+$prog_name/tempfiles" "+$prog_name/tempfiles/zknewapp1.bas" \
    "+$prog_name/files/counter.txt"
  expect_bytes "$prog/files/counter.txt" 20 31 0d 0a
  expect_template_copy "$prog/tempfiles/zknewapp1.bas"
}

# A stack limit far below the usual 8 MiB may end a run by SIGSEGV
# wherever it needs more stack than it may have, but never between making
# the new file and filling it: nothing there needs more stack than the run
# has used before, nor any memory.  The limits: 32, 64 and 72 KiB, where
# the run used to die there, and every 512 bytes from 12 to 24 KiB, where
# the run's own start begins to fit (the place moves with the stack's
# random start).  At each, whatever the run did: the new file is the whole
# template or is not there, the counter is one whole line, a run that
# ended with 0 made its file, and the next run without the limit goes on
# from the stored count.  From 32 KiB the recording opener, which inherits
# the limit, has the stack a shell needs besides the environment, and
# shows that it was asked.  At 72 KiB the run goes through.
case_stack_limits() {
  # Under qemu-user a stack limit bounds the emulator's own stack; the
  # program's is qemu's mapping of 8 MiB or more, whatever the limit.
  if ((${#run_prefix[@]})); then
    skip "under the emulator a stack limit bounds qemu-user's own stack, not the program's, which qemu maps with 8 MiB or more"
  fi
  local limits=(32768 65536 73728) bytes stored next outcome
  for ((bytes = 12288; bytes <= 24576; bytes += 512)); do limits+=("$bytes"); done
  # A sanitizer reports the overflow itself, and ends with 1.
  local sanitized=0 libraries
  libraries=$(ldd "$zknew" 2>/dev/null) || true
  if grep -q -E 'lib(a|ub)san' <<<"$libraries"; then sanitized=1; fi
  for bytes in "${limits[@]}"; do
    make_program_folder
    mkdir "$prog/tempfiles"
    printf ' 41\r\n' >"$prog/files/counter.txt"
    if ((sanitized)); then
      run_zknew any env ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}handle_segv=0 prlimit --stack="$bytes"
    else
      run_zknew any prlimit --stack="$bytes"
    fi
    case $(hex <"$prog/files/counter.txt") in
      "20 34 31 0d 0a") stored=41 ;;
      "20 34 32 0d 0a") stored=42 ;;
      *) fail "at a stack limit of $bytes bytes the counter holds [$(hex <"$prog/files/counter.txt")]" ;;
    esac
    outcome="status $run_status, counter $stored"
    if [[ -e $prog/tempfiles/zknewapp42.bas ]]; then
      expect_template_copy "$prog/tempfiles/zknewapp42.bas"
      outcome+=", zknewapp42.bas the whole template"
    fi
    [[ $(ls -A "$prog/tempfiles") == "$([[ -e $prog/tempfiles/zknewapp42.bas ]] && echo zknewapp42.bas)" ]] ||
      fail "at a stack limit of $bytes bytes the scratch folder holds: $(ls -A "$prog/tempfiles")"
    case $run_status in
      0)
        ((stored == 42)) && [[ -e $prog/tempfiles/zknewapp42.bas ]] ||
          fail "at a stack limit of $bytes bytes the run ended with 0 without its new file"
        ((bytes < 32768)) || expect_opened "$prog/tempfiles/zknewapp42.bas"
        ;;
      139) ;;
      *) fail "at a stack limit of $bytes bytes the run ended with $run_status: neither its end nor SIGSEGV" ;;
    esac
    ((bytes != 73728 || run_status == 0)) || fail "at a stack limit of 72 KiB the run did not go through"
    echo "stack limit $bytes bytes: $outcome"
    next=$((stored + 1))
    run_zknew 0
    expect_text "$prog/files/counter.txt" " $next"$'\r\n'
    expect_template_copy "$prog/tempfiles/zknewapp$next.bas"
  done
}

# A counter file that is not a file (a folder, a FIFO with nobody at the
# other end) neither blocks the run nor is written to: the run is number 1.
case_counter_not_a_file() {
  local kind
  for kind in folder fifo; do
    make_program_folder
    mkdir "$prog/tempfiles"
    if [[ $kind == folder ]]; then
      mkdir "$prog/files/counter.txt"
    else
      mkfifo "$prog/files/counter.txt"
    fi
    local before
    before=$(tree_snapshot "$work")
    run_zknew 0
    expect_changes "$work" "$before" "+$prog_name/tempfiles/zknewapp1.bas"
    expect_template_copy "$prog/tempfiles/zknewapp1.bas"
    expect_opened "$prog/tempfiles/zknewapp1.bas"
  done
}

# Program folders whose names hold a space, non-ASCII characters, or bytes
# that are not UTF-8 work like any other, and the opener gets the path as
# one argument, byte for byte.
case_unusual_folder_names() {
  local name
  for name in "new programs" "Ünïcødé ✓ 程序" $'raw\xff\xfe bytes'; do
    make_program_folder "$name"
    printf ' 6\r\n' >"$prog/files/counter.txt"
    local before
    before=$(tree_snapshot "$work")
    run_zknew 0
    expect_changes "$work" "$before" "+$prog_name/tempfiles" "+$prog_name/tempfiles/zknewapp7.bas" \
      "~$prog_name/files/counter.txt"
    expect_bytes "$prog/files/counter.txt" 20 37 0d 0a
    expect_template_copy "$prog/tempfiles/zknewapp7.bas"
    expect_opened "$prog/tempfiles/zknewapp7.bas"
  done
}

# Runs at the same time each get their own number: none is lost or given
# twice, and the counter ends at the number of runs.
case_concurrent_runs() {
  concurrent_rounds 32 1
}

# The data folder of each user (locked_users) below $work: ann's and cyd's
# below their HOME, bob's below the XDG_DATA_HOME he sets.
declare -A locked_data=([ann]=ann/.local/share/zknew [bob]=bob/data/zknew [cyd]=cyd/.local/share/zknew)

# data_of USER: the path of USER's data folder.
data_of() {
  echo "$work/${locked_data[$1]}"
}

# run_as USER STATUS [PREFIX...]: run_zknew as USER with the HOME (and for
# bob the XDG_DATA_HOME) of USER, through $locked_prefix (the locked
# program folder's) and PREFIX.
run_as() {
  local user=$1 status=$2
  shift 2
  as_user "$user"
  run_environment=(HOME="$work/$user")
  [[ $user != bob ]] || run_environment+=(XDG_DATA_HOME="$work/bob/data")
  run_zknew "$status" "${as_user[@]}" "${locked_prefix[@]}" "$@"
}

# locked_runs: a lab's install, which $locked_prefix runs zknew in (see
# the two cases below).  The program folder holds a counter of a run made
# before it was locked, which no run uses.  Each user's counter and new
# files go to their own data folder, made as needed, and each numbers on
# their own; the template is the one beside the program, and nothing is
# written there, nor anywhere else.  16 runs of one user at once never
# share a number.  Once the folder is writable again, the next run uses
# it again, and the users' data stays as it was.
locked_runs() {
  local user i before opened=() changes=()
  local -A runs=()
  # What the runs make is the user's alone whatever the umask leaves open;
  # what is there keeps its mode.
  umask 022
  for user in ann ann bob ann bob; do
    runs[$user]=$((${runs[$user]:-0} + 1))
    run_as "$user" 0
    opened+=("$(data_of "$user")/tempfiles/zknewapp${runs[$user]}.bas")
  done
  expect_opened "${opened[@]}"
  for user in ann bob; do
    expect_text "$(data_of "$user")/files/counter.txt" " ${runs[$user]}"$'\r\n'
    for ((i = 1; i <= runs[$user]; i++)); do
      expect_template_copy "$(data_of "$user")/tempfiles/zknewapp$i.bas"
    done
  done
  expect_bytes "$prog/files/counter.txt" 20 36 0d 0a
  echo "ann, ann, bob, ann, bob: ann's counter $(hex <"$(data_of ann)/files/counter.txt"), bob's $(hex <"$(data_of bob)/files/counter.txt")"

  : >"$opener_log"
  local pids=() pid
  for ((i = 0; i < 16; i++)); do
    start_job run_as cyd 0
    pids+=($!)
  done
  for pid in "${pids[@]}"; do expect_job 0 "a run of cyd's 16 at once" "$pid"; done
  opened=()
  for ((i = 1; i <= 16; i++)); do
    opened+=("$(data_of cyd)/tempfiles/zknewapp$i.bas")
    expect_template_copy "$(data_of cyd)/tempfiles/zknewapp$i.bas"
  done
  expect_opened -u "${opened[@]}"
  expect_text "$(data_of cyd)/files/counter.txt" " 16"$'\r\n'
  echo "16 runs of cyd at once: zknewapp1.bas to zknewapp16.bas, each once"

  # What the locked runs left: their users' data folders, and nothing else.
  changes=("+ann/.local" "+ann/.local/share" "+cyd/.local" "+cyd/.local/share")
  for user in ann bob cyd; do
    local data=${locked_data[$user]}
    changes+=("+$data" "+$data/files" "+$data/files/counter.txt" "+$data/tempfiles")
    for ((i = 1; i <= ${runs[$user]:-16}; i++)); do changes+=("+$data/tempfiles/zknewapp$i.bas"); done
  done
  expect_changes "$work" "$locked_before" "${changes[@]}"
  for user in ann cyd; do
    expect_modes 700 "$work/$user/.local" "$work/$user/.local/share"
  done
  for user in ann bob cyd; do
    expect_modes 700 "$(data_of "$user")" "$(data_of "$user")/files" "$(data_of "$user")/tempfiles"
  done
  expect_modes 755 "$work/bob/data"
  echo "the tree the locked runs left below the program folder's parent:"
  (cd "$work" && find . -path ./home -prune -o -printf '%m %p\n' | LC_ALL=C sort -k2 | sed 's/^/  /')

  # Writable again, to the user the suite runs as: the program folder's
  # own counter goes on.
  locked_prefix=()
  unlock_program_folder
  before=$(tree_snapshot "$work")
  run_environment=(HOME="$work/ann")
  run_zknew 0
  expect_bytes "$prog/files/counter.txt" 20 37 0d 0a
  expect_template_copy "$prog/tempfiles/zknewapp7.bas"
  expect_changes "$work" "$before" "~$prog_name/files/counter.txt" "+$prog_name/tempfiles" \
    "+$prog_name/tempfiles/zknewapp7.bas"
  # Beside the program, the scratch folder is made as it always was.
  expect_modes 755 "$prog/tempfiles"
}

# lay_out_locked: the program folder of a lab's install, with a counter of
# an earlier run, and the users; $locked_before is a snapshot of $work.
lay_out_locked() {
  make_program_folder
  printf ' 6\r\n' >"$prog/files/counter.txt"
  make_users
  mkdir "$work/bob/data"
  ((EUID != 0)) || chown 60002:60002 "$work/bob/data"
}

# A program folder mounted read-only (a read-only share or medium): every
# user, root too, meets a read-only file system there.
case_read_only_mount() {
  require_tools unshare setpriv
  lay_out_locked
  read_only_mount "$prog"
  locked_prefix=("${read_only_mount[@]}")
  unlock_program_folder() { :; }
  locked_before=$(tree_snapshot "$work")
  locked_runs
}

# A program folder of mode 0555, as a system folder is to a user who is
# not root: as root the users are uids of their own (root itself may
# write anywhere); as another user, its own folder with the write bit
# taken away.
case_unwritable_folder() {
  require_tools setpriv
  lay_out_locked
  chmod 555 "$prog/files" "$prog"
  locked_prefix=()
  unlock_program_folder() { chmod 755 "$prog" "$prog/files"; }
  at_exit 'chmod -R u+w "$prog" 2>/dev/null'
  locked_before=$(tree_snapshot "$work")
  locked_runs
}

# expect_modes MODE PATH...: each PATH has the permission bits MODE (octal,
# as stat prints them).
expect_modes() {
  local mode=$1 path
  shift
  for path in "$@"; do
    [[ $(stat -c %a "$path") == "$mode" ]] ||
      fail "$path has mode $(stat -c %a "$path"), expected $mode"
  done
}

# A program folder that a package installed for every user carries the
# mark zkinstalled.txt: every run uses the user's own data folder, even
# the run of a user who may write the program folder (root, its owner), and
# nothing is written beside the program.  Without a data folder to be had
# (neither XDG_DATA_HOME nor HOME an absolute path) the run makes nothing,
# opens nothing and fails.
case_marked_program_folder() {
  make_program_folder
  printf 'installed for every user\n' >"$prog/zkinstalled.txt"
  local before
  before=$(tree_snapshot "$work")
  run_zknew 0
  run_zknew 0
  expect_changes "$work" "$before" "+home/.local" "+home/.local/share" \
    "+home/.local/share/zknew" "+home/.local/share/zknew/files" \
    "+home/.local/share/zknew/files/counter.txt" "+home/.local/share/zknew/tempfiles" \
    "+home/.local/share/zknew/tempfiles/zknewapp1.bas" "+home/.local/share/zknew/tempfiles/zknewapp2.bas"
  expect_opened "$work/home/.local/share/zknew/tempfiles/zknewapp1.bas" \
    "$work/home/.local/share/zknew/tempfiles/zknewapp2.bas"

  : >"$opener_log"
  before=$(tree_snapshot "$work")
  run_environment=(HOME=relative)
  run_zknew 1
  run_zknew 1
  expect_changes "$work" "$before"
  expect_not_opened
}

# XDG_DATA_HOME that does not exist yet is made, with the folders on its
# way, each for the user alone; folders that are there keep their modes.
# The program folder here is read-only to every user (a read-only mount).
case_data_folder_made() {
  require_tools unshare
  make_program_folder
  read_only_mount "$prog"
  umask 022
  mkdir "$work/home/Documents"
  local before data=$work/home/Documents/new/data/zknew
  before=$(tree_snapshot "$work")
  run_environment=(XDG_DATA_HOME="$work/home/Documents/new/data")
  run_zknew 0 "${read_only_mount[@]}"
  expect_changes "$work" "$before" "+home/Documents/new" "+home/Documents/new/data" \
    "+home/Documents/new/data/zknew" "+home/Documents/new/data/zknew/files" \
    "+home/Documents/new/data/zknew/files/counter.txt" "+home/Documents/new/data/zknew/tempfiles" \
    "+home/Documents/new/data/zknew/tempfiles/zknewapp1.bas"
  expect_modes 700 "$work/home/Documents/new" "$work/home/Documents/new/data" "$data" \
    "$data/files" "$data/tempfiles"
  expect_modes 755 "$work/home/Documents"
  expect_opened "$data/tempfiles/zknewapp1.bas"
}

# zknew --programs asks the opener for the folder of this user's new
# programs, the scratch folder a run would use now, made first where it is
# missing; no counter and no new file appear.  Beside a writable program,
# in the user's data folder for a read-only one (XDG_DATA_HOME, or below
# HOME), and with no data folder to be had for a marked one: status 1,
# nothing made, the opener not asked.
case_programs_folder() {
  require_tools unshare
  make_program_folder
  run_arguments=(--programs)
  local before
  before=$(tree_snapshot "$work")
  run_zknew 0
  expect_changes "$work" "$before" "+$prog_name/tempfiles"
  expect_opened "$prog/tempfiles"

  : >"$opener_log"
  read_only_mount "$prog"
  before=$(tree_snapshot "$work")
  run_zknew 0 "${read_only_mount[@]}"
  run_environment=(XDG_DATA_HOME="$work/data")
  run_zknew 0 "${read_only_mount[@]}"
  expect_changes "$work" "$before" "+home/.local" "+home/.local/share" "+home/.local/share/zknew" \
    "+home/.local/share/zknew/files" "+home/.local/share/zknew/tempfiles" "+data" "+data/zknew" \
    "+data/zknew/files" "+data/zknew/tempfiles"
  expect_opened "$work/home/.local/share/zknew/tempfiles" "$work/data/zknew/tempfiles"

  : >"$opener_log"
  printf 'installed for every user\n' >"$prog/zkinstalled.txt"
  before=$(tree_snapshot "$work")
  run_environment=(HOME=relative)
  run_zknew 1
  expect_changes "$work" "$before"
  expect_not_opened
}

# Runs killed at random moments, hundreds of them, with a template large
# enough that many die in the middle of the copy: no new file is ever empty
# or cut (each is filled under no name and linked into place when whole),
# the counter always holds a whole line, and every number it gave is a
# number no other run was given.  Then a run that is not killed goes on
# from the stored count.
case_killed_runs() {
  make_program_folder
  mkdir "$prog/tempfiles"
  # 8 MiB: the copy takes a few milliseconds, a run some more.
  head -c 8388608 /dev/urandom >"$prog/files/zktinytemplate.bas"
  local kills=300 i pid delay whole=0 counter count name files
  for ((i = 0; i < kills; i++)); do
    delay=$(printf '0.%03d' $((RANDOM % 25)))
    env PATH="$recorder/bin:$PATH" ZKNEW_OPENER_LOG="$opener_log" HOME="$work/home" \
      "${run_prefix[@]}" "$prog/zknew" </dev/null >/dev/null 2>&1 &
    pid=$!
    sleep "$delay"
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    counter=$(cat "$prog/files/counter.txt" 2>/dev/null || true)
    [[ -z $counter || $counter =~ ^\ [0-9]+$'\r'$ ]] ||
      fail "after kill $((i + 1)) the counter holds $(printf '%s' "$counter" | od -An -c)"
  done
  # A cut file is a short one: the copy writes the template from its start.
  local size
  size=$(stat -c %s "$prog/files/zktinytemplate.bas")
  files=0
  for name in "$prog"/tempfiles/*; do
    [[ -e $name ]] || continue
    files=$((files + 1))
    [[ $(stat -c %s "$name") == "$size" ]] ||
      fail "${name##*/} is not the whole template: $(stat -c %s "$name") bytes of $size"
    whole=$((whole + 1))
  done
  ((files > 0)) || fail "no run of $kills got as far as its new file"
  # And the bytes of the last one made are the template's.
  cmp -s "$(ls -t "$prog"/tempfiles/* | head -n1)" "$prog/files/zktinytemplate.bas" ||
    fail "the newest new file is not a copy of the template"
  count=$(tr -dc 0-9 <"$prog/files/counter.txt")
  ((files <= count)) || fail "$files new files, but the counter gave $count numbers"
  run_zknew 0
  cmp -s "$prog/tempfiles/zknewapp$((count + 1)).bas" "$prog/files/zktinytemplate.bas" ||
    fail "the run after the killed ones made no whole zknewapp$((count + 1)).bas"
  echo "$kills runs killed after 0 to 24 ms: the counter gave $count numbers, $whole new files, each the whole template, none empty or cut"
}

# A folder that every pupil of a group may write (a shared install with one
# numbering for all, as the README says to set it up: the group's folder,
# set-group-id, with a default access list for the group) gives one
# numbering to pupils whose umask is 022: each can write what the other
# made.  Two pupils need two users, which only root can be.
case_shared_folder_two_pupils() {
  require_tools setpriv setfacl
  ((EUID == 0)) || skip "only root can run as two pupils of one group: a user who is not root is one user"
  make_program_folder
  chmod 755 "$work" "$recorder" "$recorder/bin"
  chmod 666 "$opener_log"
  chgrp -R 60010 "$prog"
  chmod 2775 "$prog" "$prog/files"
  setfacl -d -m g:60010:rwX "$prog" "$prog/files"
  mkdir "$work/ann" "$work/bob"
  chown 60001 "$work/ann"
  chown 60002 "$work/bob"
  local pupil i=0 opened=()
  for pupil in ann bob ann bob; do
    i=$((i + 1))
    run_environment=(HOME="$work/$pupil")
    # shellcheck disable=SC2016 # expanded by the shell that sets the umask
    run_zknew 0 setpriv --reuid="$([[ $pupil == ann ]] && echo 60001 || echo 60002)" \
      --regid=60010 --groups=60010 sh -c 'umask 022 && exec "$@"' umask-022
    opened+=("$prog/tempfiles/zknewapp$i.bas")
  done
  expect_opened "${opened[@]}"
  expect_text "$prog/files/counter.txt" $' 4\r\n'
  for ((i = 1; i <= 4; i++)); do expect_template_copy "$prog/tempfiles/zknewapp$i.bas"; done
  [[ -z $(ls -A "$work/ann") && -z $(ls -A "$work/bob") ]] || fail "a pupil's run wrote into their own data folder"
  echo "ann, bob, ann, bob in one group's folder (2775, default ACL g:rwX), umask 022: one numbering, 1 to 4"
}

run_case "$1"
