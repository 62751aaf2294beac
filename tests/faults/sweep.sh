#!/bin/bash
# Every system call of one run of the real zknew, made to fail in turn.
#
#   sweep.sh ZKNEW TEMPLATE [--sanitized]
#
# A clean run under strace lists the calls the process makes from its
# module path query on (the opener that posix_spawn starts is another
# program and is not traced).  Each occurrence of each call is then failed
# on its own, with every errno the table below gives that call, in a fresh
# program folder.  The invariants of every faulted run:
#   - it ends within 10 s with status 0 and prints nothing;
#   - the user's own new files in tempfiles never change;
#   - the counter file is the same file and holds the old count or the new
#     one, each as its whole line with CR LF (where the old text is longer,
#     a failed cut may leave the rest of it after the new line);
#   - any other file in tempfiles is a new file, a whole copy of the
#     template;
#   - nothing else changes, inside the program folder or beside it;
#   - the next clean run goes on from the stored count: it stores the count
#     plus one, leaves that number's file a copy of the template (or the
#     user's own file as it was), and asks the opener for it;
#   - where the call can be interrupted, EINTR gives exactly the result of
#     a clean run: the same files with the same bytes and the same open
#     request.
# Cases run in parallel, each in its own program folder; the summary lists
# what was swept and every case that broke an invariant.
#
# --sanitized: the binary carries a sanitizer runtime, which makes system
# calls of its own in the run (its allocator's mappings, a pipe it probes
# memory through).  Only the calls that are the program's are failed then:
# those naming a path in the program folder, those on a descriptor such a
# call opened, and the spawn.  LeakSanitizer cannot run under a tracer, so
# traced runs go without it.
set -u -o pipefail

# shellcheck source=tests/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

(($# >= 2)) || fail "usage: sweep.sh ZKNEW TEMPLATE [--sanitized]"
ZKNEW=$(realpath "$1") || fail "no binary $1"
TEMPLATE=$(realpath "$2") || fail "no template $2"
sanitized=0
[[ ${3:-} == --sanitized ]] && sanitized=1

command -v strace >/dev/null || skip "strace is not installed"
strace -qq -e trace=none true 2>/dev/null || skip "strace cannot trace here"

# The errnos that fit each call, and why a call gets none.  Injected
# errors stop the call from being made at all, as a refused call is; so a
# close failed with EIO keeps its descriptor, and any lock on it, for the
# rest of the run, where Linux releases it: the run then finds the file
# held, one more fault the invariants must survive.
fitting_errnos() {
  local name=$1 call=$2
  case $name in
    readlink) echo EACCES ENOENT ;;
    newfstatat | fstat | stat | lstat | statx) echo EIO EACCES ;;
    open | openat)
      if [[ $call == *O_CREAT* ]]; then echo EACCES EIO ENOSPC; else echo EACCES EIO; fi
      ;;
    mkdir | mkdirat) echo EACCES ENOSPC ;;
    read | pread64) echo EIO ;;
    write | pwrite64) echo ENOSPC EIO ;;
    flock) echo ENOLCK EBADF EOPNOTSUPP EINVAL EAGAIN ;; # EAGAIN is EWOULDBLOCK: held
    copy_file_range) echo EXDEV EIO ENOSPC ;;
    sendfile) echo EINVAL EIO ENOSPC ;;
    ftruncate) echo EIO ;;
    fsync | fdatasync) echo EIO ENOSPC ;;
    lseek) echo EIO ;;
    close) echo EIO ;;
    unlink | unlinkat) echo EACCES EIO ;;
    fcntl) echo EINVAL ;;
    clone | clone3 | vfork | fork) echo EAGAIN ENOMEM ;;
    mmap | munmap | mremap) echo ENOMEM ;;
    nanosleep | clock_nanosleep) ;;
    brk | rt_sigprocmask | rt_sigaction | exit_group | exit) ;;
    *) return 1 ;;
  esac
}

# The calls a signal can interrupt, which are then made again.  close is
# not among them: on Linux an interrupted close has released the
# descriptor, and an injected one has not.
interruptible() {
  case $1 in
    open | openat | read | pread64 | write | pwrite64 | flock | copy_file_range | sendfile | \
      ftruncate | fsync | fdatasync | nanosleep | clock_nanosleep) return 0 ;;
  esac
  return 1
}

not_swept_reason() {
  case $1 in
    brk) echo "the kernel refuses a break by returning the old one, never with an errno" ;;
    rt_sigprocmask | rt_sigaction) echo "cannot fail with valid arguments" ;;
    exit_group | exit) echo "does not return" ;;
    nanosleep | clock_nanosleep) echo "fails only when interrupted" ;;
    *) echo "under a sanitizer, not recognisably the program's (no path of its folder, no descriptor of its own, no spawn)" ;;
  esac
}

root=$(mktemp -d) || fail "no temporary folder"
trap 'rm -rf "$root"' EXIT
root=$(cd "$root" && pwd -P)
cp "$ZKNEW" "$root/zknew"
mkdir "$root/cases"
# The recording opener, which writes where the run's environment says.
recording_opener "$root/bin"
printf ' 42\r\n' >"$root/new_count"

# The program folders swept, each with the count 41 (the run is number 42).
layouts=(taken fresh longer)

describe_layout() {
  case $1 in
    # Both the run's own name and that of a run that counts from 1 are
    # taken.
    taken) echo "tempfiles holds the user's own zknewapp1.bas and zknewapp42.bas; the count is 41" ;;
    # The run makes the scratch folder and copies into a free name.
    fresh) echo "no scratch folder yet; the count is 41" ;;
    # The rewrite is cut after the new line.
    longer) echo "tempfiles holds the user's own zknewapp1.bas; the count 41 has a second line after it" ;;
  esac
}

# user_files LAYOUT: the user's own files in LAYOUT's tempfiles.
user_files() {
  case $1 in
    taken) echo zknewapp1.bas zknewapp42.bas ;;
    longer) echo zknewapp1.bas ;;
    *) echo ;;
  esac
}

# The counter file each layout starts with, and the one a rewrite leaves
# when its cut fails: the new line over the start of the old bytes.
for layout in "${layouts[@]}"; do
  if [[ $layout == longer ]]; then
    printf ' 41\r\na second line, which the rewrite drops\r\n' >"$root/old_count.$layout"
  else
    printf ' 41\r\n' >"$root/old_count.$layout"
  fi
  { cat "$root/new_count" && tail -c +6 "$root/old_count.$layout"; } >"$root/uncut_count.$layout"
done

# lay_out LAYOUT DIR: the program folder DIR/tree/program of LAYOUT.
lay_out() {
  local layout=$1 prog=$2/tree/program file
  mkdir -p "$prog/files"
  ln "$root/zknew" "$prog/zknew" 2>/dev/null || cp "$root/zknew" "$prog/zknew"
  cp "$TEMPLATE" "$prog/files/zktinytemplate.bas"
  cp "$root/old_count.$layout" "$prog/files/counter.txt"
  for file in $(user_files "$layout"); do
    mkdir -p "$prog/tempfiles"
    printf '10 REM my own program, kept in %s\r\n20 PRINT "MINE"\r\n' "$file" \
      >"$prog/tempfiles/$file"
  done
}

# run DIR NAME [PREFIX...]: one run of DIR's zknew, through PREFIX when
# given, from DIR/tree with the recorder first on PATH; its output goes to
# DIR/out.NAME, its open requests to DIR/opened.NAME, its status to
# DIR/status.NAME.
run() {
  local dir=$1 name=$2
  shift 2
  local status=0 asan=${ASAN_OPTIONS:-}
  ((sanitized)) && (($# > 0)) && asan+=${asan:+:}detect_leaks=0
  : >"$dir/opened.$name"
  (cd "$dir/tree" &&
    env PATH="$root/bin:$PATH" ZKNEW_OPENER_LOG="$dir/opened.$name" ${asan:+ASAN_OPTIONS="$asan"} \
      timeout -k 2 10 "$@" "$dir/tree/program/zknew" </dev/null >"$dir/out.$name" 2>&1) ||
    status=$?
  echo "$status" >"$dir/status.$name"
}

# result DIR NAME: what a run left: every path of the program folder with
# its type and content, and the open requests, with the folder's own path
# written PROG.
result() {
  local prog=$1/tree/program path
  (cd "$prog" && find . -mindepth 1 | LC_ALL=C sort | while IFS= read -r path; do
    if [[ -f $path && ! -L $path ]]; then
      printf '%s %s\n' "$path" "$(sha256sum <"$path" | cut -c1-16)"
    else
      printf '%s %s\n' "$path" "$(stat -c %F "$path")"
    fi
  done)
  echo "opened:"
  sed "s|$prog/|PROG/|g" "$1/opened.$2"
}

# entry SNAPSHOT PATH: PATH's line in SNAPSHOT, without the path.
entry() { awk -F'\t' -v path="$2" '$1 == path { print $2 }' <<<"$1"; }

# bytes_of FILE: FILE's bytes as a quoted text, CR and LF escaped.
bytes_of() {
  od -An -v -tu1 "$1" | awk '
    { for (i = 1; i <= NF; i++) {
        c = $i + 0
        if (c == 13) s = s "\\r"; else if (c == 10) s = s "\\n"
        else if (c >= 32 && c < 127) s = s sprintf("%c", c)
        else s = s sprintf("\\x%02x", c) } }
    END { printf "\"%s\"", s }'
}

# check_case DIR LAYOUT FAULT: runs the case and writes the invariants it
# broke to DIR/broken, one "invariant<TAB>detail" a line.  FAULT is
# "SYSCALL WHEN ERRNO KEY" (KEY: the call_key of the call to fail), or
# "none" for the clean run under strace (which also writes the trace to
# DIR/trace).
check_case() {
  local dir=$1 layout=$2 fault=$3
  local prog=$dir/tree/program
  local broken=$dir/broken
  : >"$broken"
  lay_out "$layout" "$dir"
  local before users counter_inode
  before=$(tree_snapshot "$dir/tree")
  users=$(user_files "$layout")
  counter_inode=$(stat -c %i "$prog/files/counter.txt")

  local syscall='' errno=''
  if [[ $fault == none ]]; then
    run "$dir" fault strace -qq -s 4096 -o "$dir/trace"
  else
    local when key failed
    read -r syscall when errno key <<<"$fault"
    run "$dir" fault strace -qq -s 4096 -e signal=none -e trace="$syscall" \
      -e inject="$syscall:error=$errno:when=$when" -o "$dir/trace"
    failed=$(grep -s 'INJECTED' "$dir/trace" | awk -v prog="\"$prog" "$trace_functions"'
      { print call_key($0) }')
    if [[ -z $failed ]]; then
      printf 'fault reached\tthe call was not made\n' >>"$broken"
    elif [[ $failed != "$key" ]]; then
      printf 'fault reached\tanother call failed: %s\n' "$failed" >>"$broken"
    fi
  fi

  local status
  status=$(<"$dir/status.fault")
  if ((status == 124 || status == 137)); then
    printf 'status\tno end within 10 s\n' >>"$broken"
  elif ((status != 0)); then
    printf 'status\texit status %s\n' "$status" >>"$broken"
  fi
  [[ -s $dir/out.fault ]] && printf 'output\tprinted %s\n' "$(head -c 200 "$dir/out.fault" | tr '\n' ' ')" >>"$broken"

  local after file
  after=$(tree_snapshot "$dir/tree")
  check_user_files "$before" "$after" "$users" "" >>"$broken"

  local counter=$prog/files/counter.txt
  if [[ ! -f $counter ]]; then
    printf 'counter\tno counter file\n' >>"$broken"
  else
    if ! cmp -s "$counter" "$root/old_count.$layout" && ! cmp -s "$counter" "$root/new_count" &&
      ! cmp -s "$counter" "$root/uncut_count.$layout"; then
      printf "counter\tholds %s\n" "$(bytes_of "$counter")" >>"$broken"
    fi
    [[ $(stat -c %i "$counter") == "$counter_inode" ]] ||
      printf 'counter\tanother file (inode %s, was %s)\n' "$(stat -c %i "$counter")" \
        "$counter_inode" >>"$broken"
  fi

  if [[ -d $prog/tempfiles ]]; then
    for file in "$prog"/tempfiles/* "$prog"/tempfiles/.*; do
      file=${file##*/}
      [[ $file == . || $file == .. || $file == '*' || $file == '.*' ]] && continue
      [[ " $users " == *" $file "* ]] && continue
      if [[ ! $file =~ ^zknewapp[0-9]+\.bas$ || -L $prog/tempfiles/$file ||
        ! -f $prog/tempfiles/$file ]]; then
        printf 'new file\ttempfiles/%s is not a new file\n' "$file" >>"$broken"
      elif ! cmp -s "$TEMPLATE" "$prog/tempfiles/$file"; then
        printf 'new file\ttempfiles/%s holds %s of the template'"'"'s %s bytes, not its copy\n' \
          "$file" "$(stat -c %s "$prog/tempfiles/$file")" "$(stat -c %s "$TEMPLATE")" >>"$broken"
      fi
    done
  fi

  local change
  while IFS= read -r change; do
    [[ -z $change ]] && continue
    change=${change%%$'\t'*}
    case $change in
      '~program/files/counter.txt' | '+program/tempfiles') ;;
      '+program/tempfiles/'*) ;; # judged as a new file above
      # A user's file: judged above.
      [~-]'program/tempfiles/'*) [[ " $users " == *" ${change#?program/tempfiles/} "* ]] ||
        printf 'nothing else\t%s\n' "$change" >>"$broken" ;;
      *) printf 'nothing else\t%s\n' "$change" >>"$broken" ;;
    esac
  done <<<"$(tree_changes "$dir/tree" "$before")"

  if [[ $fault == none ]] || { [[ -n $syscall ]] && [[ $errno == EINTR ]]; }; then
    wait_for '(($(wc -l <"$dir/opened.fault") > 0))' 5
    result "$dir" fault >"$dir/result"
    if [[ $fault != none ]] && ! cmp -s "$dir/result" "$root/clean.$layout"; then
      printf 'EINTR\tthe result differs from a clean run (< clean, > this run): %s\n' \
        "$(diff "$root/clean.$layout" "$dir/result" | grep '^[<>]' | sed 's|^\(.\) \./|\1 |' |
          tr '\n' ' ' | head -c 300)" >>"$broken"
    fi
  fi

  check_next_run "$dir" "$layout" "$after" >>"$broken"
}

# check_user_files BEFORE AFTER USERS WHEN: a line for each of the user's
# files whose snapshot entry changed ($prog is the caller's).
check_user_files() {
  local file how
  for file in $3; do
    [[ $(entry "$1" "program/tempfiles/$file") == "$(entry "$2" "program/tempfiles/$file")" ]] &&
      continue
    how=changed
    if [[ ! -e $prog/tempfiles/$file ]]; then
      how=removed
    elif cmp -s "$TEMPLATE" "$prog/tempfiles/$file"; then
      how="replaced by the template"
    fi
    printf "user's files\ttempfiles/%s %s%s\n" "$file" "$how" "$4"
  done
}

# check_next_run DIR LAYOUT SNAPSHOT: the clean run after the faulted one.
# It goes on from a count stored as a whole first line; after a counter
# that starts otherwise (a fault already reported) only its status, its
# silence and the user's files are judged.
check_next_run() {
  local dir=$1 layout=$2 before=$3
  local prog=$dir/tree/program counter=$dir/tree/program/files/counter.txt
  local stored='' line
  if [[ -f $counter ]]; then
    line=$(head -n 1 "$counter")
    [[ $line =~ ^\ ([0-9]{1,9})$'\r'$ ]] && stored=${BASH_REMATCH[1]}
  fi
  run "$dir" next
  local status
  status=$(<"$dir/status.next")
  ((status == 0)) || printf 'next run\texit status %s\n' "$status"
  [[ -s $dir/out.next ]] && printf 'next run\tprinted %s\n' "$(head -c 200 "$dir/out.next" | tr '\n' ' ')"
  local after users
  after=$(tree_snapshot "$dir/tree")
  users=$(user_files "$layout")
  check_user_files "$before" "$after" "$users" " (next run)"
  [[ -n $stored ]] || return 0

  local next=$((10#$stored + 1))
  local name=zknewapp$next.bas
  cmp -s "$counter" <(printf ' %s\r\n' "$next") ||
    printf 'next run\tstored %s after " %s\\r\\n", not " %s\\r\\n"\n' "$(bytes_of "$counter")" "$stored" "$next"
  # The user's own file under that name stays as it was (judged above).
  if [[ " $users " != *" $name "* ]] && ! cmp -s "$TEMPLATE" "$prog/tempfiles/$name"; then
    printf 'next run\ttempfiles/%s is not a copy of the template\n' "$name"
  fi
  wait_for '(($(wc -l <"$dir/opened.next") > 0))' 5
  [[ $(<"$dir/opened.next") == "$prog/tempfiles/$name" ]] ||
    printf 'next run\tthe opener was asked for "%s", not for tempfiles/%s\n' \
      "$(sed "s|$prog/||" "$dir/opened.next" | tr '\n' ' ')" "$name"
}

# Awk functions over strace's lines, with the program folder's path, a
# quote before it, in the variable prog.  names_prog: whether the line
# names the program folder or a path below it.  with_prog: the line with
# that path written PROG.  call_key: what tells one call of a run from
# another in every run of the same program folder: the name and the first
# argument (the first two for the calls relative to a folder), addresses
# left out.
trace_functions='
  function names_prog(line) {
    return index(line, prog "/") > 0 || index(line, prog "\"") > 0
  }
  function with_prog(line,  at) {
    while ((at = index(line, prog)) > 0)
      line = substr(line, 1, at) "PROG" substr(line, at + length(prog))
    return line
  }
  function call_key(line,  key, args, argument, count) {
    line = with_prog(line)
    match(line, /^[a-z0-9_]+\(/)
    key = substr(line, 1, RLENGTH - 1)
    args = substr(line, RLENGTH + 1)
    # A call relative to a folder descriptor names its path second.
    count = key ~ /at$|^statx$/ ? 2 : 1
    while (count-- > 0 && match(args, /^("[^"]*"|[^,)]*)/)) {
      argument = substr(args, 1, RLENGTH)
      gsub(/0x[0-9a-f]+/, "0x", argument)
      key = key " " argument
      args = substr(args, RLENGTH + 3)
    }
    return key
  }'

# derive_calls TRACE PROG: one line "SYSCALL<TAB>WHEN<TAB>KEY<TAB>CALL" for
# each call of TRACE from the module path query on that may be failed
# (WHEN counts the calls of that syscall from the start, as strace's when=
# does; KEY is its call_key; CALL is the call as traced, shortened, PROG
# written PROG), and one "-<TAB>SYSCALL" for each that may not.
derive_calls() {
  awk -v prog="\"$2" -v sanitized="$sanitized" "$trace_functions"'
    function shown(line) {
      line = with_prog(line)
      sub(/ += .*$/, "", line)
      return length(line) > 90 ? substr(line, 1, 87) "..." : line
    }
    { lines[NR] = $0 }
    END {
      # The module path query: the last readlink of /proc/self/exe before
      # the first call that names a path in the program folder.
      for (i = 1; i <= NR; i++) {
        if (lines[i] ~ /^readlink\("\/proc\/self\/exe"/) query = i
        else if (lines[i] !~ /^(execve|read|pread64|write|pwrite64)\(/ && names_prog(lines[i])) break
      }
      if (!query) { print "no module path query in the trace" > "/dev/stderr"; exit 1 }
      for (i = 1; i <= NR; i++) {
        if (!match(lines[i], /^[a-z0-9_]+\(/)) continue
        name = substr(lines[i], 1, RLENGTH - 1)
        when = ++seen[name]
        if (i < query) continue
        mine = 1
        if (sanitized) {
          # The program: its paths, its descriptors, its spawn.
          fd = lines[i]; sub(/^[a-z0-9_]+\(/, "", fd); sub(/[,)].*/, "", fd)
          mine = i == query || names_prog(lines[i]) || (fd in open_fds) ||
                 name ~ /^(clone|clone3|vfork)$/
          if (mine && name ~ /^(open|openat)$/ && match(lines[i], /= [0-9]+$/))
            open_fds[substr(lines[i], RSTART + 2)] = 1
          if (mine && name == "close") delete open_fds[fd]
        }
        if (mine) printf "%s\t%d\t%s\t%s\n", name, when, call_key(lines[i]), shown(lines[i])
        else printf "-\t%s\n", name
      }
    }' "$1"
}

workers=$(nproc 2>/dev/null || echo 4)

# The clean run of each layout: its trace gives the calls to fail, its
# result is what an interrupted call must give too.
case_list=$root/case_list
: >"$case_list"
unknown=()
for layout in "${layouts[@]}"; do
  dir=$root/cases/$layout-clean
  mkdir "$dir"
  check_case "$dir" "$layout" none
  cp "$dir/result" "$root/clean.$layout"
  printf '%s\tnone\t-\t-\t-\tno fault\n' "$layout" >>"$case_list"
  calls=$(derive_calls "$dir/trace" "$dir/tree/program") ||
    fail "the trace of a clean run ($layout) shows no module path query:"$'\n'"$(head -c 3000 "$dir/trace")"
  while IFS=$'\t' read -r name when key call; do
    [[ -z $name ]] && continue
    if [[ $name == - ]]; then
      echo "$when" >>"$root/not_swept.$layout"
      continue
    fi
    if ! errnos=$(fitting_errnos "$name" "$call"); then
      unknown+=("$name")
      continue
    fi
    interruptible "$name" && errnos+=" EINTR"
    [[ -z ${errnos// /} ]] && echo "$name" >>"$root/not_swept.$layout"
    for errno in $errnos; do
      printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$layout" "$name" "$when" "$errno" "$key" "$call" >>"$case_list"
    done
  done <<<"$calls"
done

# The sweep itself, in parallel.
index=0
running=0
while IFS=$'\t' read -r layout name when errno key call; do
  [[ $name == none ]] && continue
  index=$((index + 1))
  dir=$root/cases/$index
  mkdir "$dir"
  printf '%s\t%s\t%s\t%s\t%s\n' "$layout" "$name" "$when" "$errno" "$call" >"$dir/fault"
  check_case "$dir" "$layout" "$name $when $errno $key" &
  if ((++running >= workers)); then
    wait -n
    running=$((running - 1))
  fi
done <"$case_list"
wait

# The summary.
echo "Fault sweep of $ZKNEW"
total_cases=0
total_broken=0
for layout in "${layouts[@]}"; do
  echo "$layout: $(describe_layout "$layout")"
  awk -F'\t' -v layout="$layout" '
    $1 == layout && $2 != "none" {
      if (!($2 in order)) { order[$2] = ++n; names[n] = $2 }
      if (!(($2, $3) in occ)) { occ[$2, $3] = 1; occurrences[$2]++; pairs++ }
      if (!(($2, $4) in err)) { err[$2, $4] = 1; errnos[$2] = errnos[$2] " " $4 }
      if (!($4 in all_errnos)) { all_errnos[$4] = 1; distinct++ }
      cases[$2]++; total++
      if ($4 == "EINTR") eintr++
    }
    END {
      printf "  %-16s %11s  %-36s %5s\n", "system call", "occurrences", "errnos", "cases"
      for (i = 1; i <= n; i++)
        printf "  %-16s %11d  %-36s %5d\n", names[i], occurrences[names[i]], substr(errnos[names[i]], 2), cases[names[i]]
      printf "  %d system calls, %d errnos, %d occurrences: %d cases (%d of them EINTR), and the clean run\n", n, distinct, pairs, total, eintr
    }' "$case_list"
  if [[ -s $root/not_swept.$layout ]]; then
    sort "$root/not_swept.$layout" | uniq -c | while read -r count name; do
      printf '  not swept: %s ×%d: %s\n' "$name" "$count" "$(not_swept_reason "$name")"
    done
  fi
done
total_cases=$(wc -l <"$case_list")
declare -A per_invariant=()
report=()
case_dirs=()
for layout in "${layouts[@]}"; do case_dirs+=("$root/cases/$layout-clean"); done
for ((i = 1; i <= index; i++)); do case_dirs+=("$root/cases/$i"); done
for dir in "${case_dirs[@]}"; do
  [[ -s $dir/broken ]] || continue
  total_broken=$((total_broken + 1))
  if [[ -f $dir/fault ]]; then
    IFS=$'\t' read -r layout name when errno call <"$dir/fault"
    report+=("$layout $name#$when $errno: $call")
  else
    layout=${dir##*/}
    layout=${layout%-clean}
    report+=("$layout, no fault")
  fi
  while IFS=$'\t' read -r invariant detail; do
    report+=("    $invariant: $detail")
  done <"$dir/broken"
  while IFS= read -r invariant; do
    key="$invariant"$'\t'"$layout"
    per_invariant[$key]=$((${per_invariant[$key]:-0} + 1))
  done < <(cut -f1 "$dir/broken" | sort -u)
done

status=0
if ((${#unknown[@]})); then
  echo "Calls the errno table does not know (add them): $(printf '%s\n' "${unknown[@]}" | sort -u | tr '\n' ' ')"
  status=1
fi
if ((total_broken)); then
  echo "Broken invariants, by case (layout system call#occurrence errno: the call as traced):"
  printf '%s\n' "${report[@]}"
  echo "Cases that broke each invariant:"
  printf '  %-14s' invariant "${layouts[@]}"
  echo
  while IFS= read -r invariant; do
    printf '  %-14s' "$invariant"
    for layout in "${layouts[@]}"; do
      printf '  %-14s' "${per_invariant[$invariant$'\t'$layout]:-0}"
    done
    echo
  done < <(printf '%s\n' "${!per_invariant[@]}" | cut -f1 | sort -u)
  status=1
fi
echo "$total_cases cases, $total_broken broke an invariant"
exit "$status"
