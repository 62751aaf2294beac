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
    <<<"$(snapshot_tree "$root")"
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

# expect_tree_changes ROOT BEFORE [CHANGE...]: between the snapshot BEFORE of
# ROOT and now, the tree changed exactly by CHANGE... (each as tree_changes
# spells it, without the entries).  Nothing else may differ.
expect_tree_changes() {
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
