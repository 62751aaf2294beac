# shellcheck shell=bash
# Snapshots of a whole folder tree and the exact difference between two of
# them: how the end-to-end tests show that a run changed what it names and
# nothing else.  Sourced, not run; the sourcing script defines fail.

# snapshot_tree ROOT: one line for every path below ROOT: its type, mode and
# inode, and for a file its size, modification time and content hash, for a
# link its target.  A folder's own modification time is left out: it
# changes whenever an entry is added, and the entry itself shows that.
snapshot_tree() {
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

# expect_tree_changes ROOT BEFORE [CHANGE...]: between the snapshot BEFORE of
# ROOT and now, the tree changed exactly by CHANGE..., each "+PATH"
# (created), "-PATH" (removed) or "~PATH" (type, mode, inode, time, link
# target or content changed), PATH relative to ROOT.  Nothing else may
# differ.
expect_tree_changes() {
  local root=$1 before=$2
  shift 2
  local LC_ALL=C
  local -A old=() new=()
  local path info line
  while IFS=$'\t' read -r path info; do [[ -n $path ]] && old[$path]=$info; done <<<"$before"
  while IFS=$'\t' read -r path info; do [[ -n $path ]] && new[$path]=$info; done \
    <<<"$(snapshot_tree "$root")"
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
