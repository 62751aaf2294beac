#!/usr/bin/env bash
# The release archive reproduces: what packaging/pack makes of a build tree
# is byte for byte what it makes of the same source packed again, or built
# again in another folder, at another time, in another time zone and under
# another umask.  One case a function:
#
#   reproducible.sh CASE BUILD_DIR SOURCE_DIR PROGRAM [PRESET]
#
# BUILD_DIR is a build tree of the source SOURCE_DIR and PROGRAM the program
# it built, as the linker left it.  case_second_build compares the archive
# of BUILD_DIR with that of the preset PRESET built afresh from a copy of
# the source; case_packed_again packs BUILD_DIR a second time.  Both check
# what makes the archive reproduce, entry by entry, that SHA256SUMS vouches
# for it, and that no path of the build machine is in any program; each
# says what it compared.
set -u -o pipefail
# shellcheck source=tests/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

case_name=$1
build=$2
source_dir=$3
program=$4
preset=${5:-}
work=$(mktemp -d) || fail "no temporary folder"
at_exit 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"'

# The second packing: far from UTC, with a umask that lets no one else
# read, and no git repository to take the commit's date from, so that its
# time can only come from SOURCE_DATE_EPOCH.
second_zone='<+14>-14'
second_umask=077

# pack SOURCE OUT BUILD UMASK ENV...: SOURCE's packaging/pack packs the
# build tree BUILD into OUT, under the umask UMASK and in the environment
# ENV...; the archive in $archive, and when it was packed in $packed_at.
pack() {
  local source=$1 out=$2 tree=$3 mask=$4 status=0
  shift 4
  (umask "$mask" && exec env "$@" sh "$source/packaging/pack" "$out" "$tree") \
    >"$work/pack.log" 2>&1 || status=$?
  ((status == 0)) || fail "packaging/pack failed with status $status: $(cat "$work/pack.log")"
  archive=$out/$(cat "$tree/archive-name")
  [[ -f $archive ]] || fail "no $(basename "$archive"); packaging/pack made: $(ls "$out")"
  packed_at=$(date +%s)
}

# first_pack: BUILD_DIR's archive, in UTC, with umask 022, its time the
# last commit's date (SOURCE_DATE_EPOCH unset); in $first, the commit's
# date in $epoch.
first_pack() {
  require_tools git python3 zip unzip sha256sum
  epoch=$(git -C "$source_dir" log -1 --format=%ct) || fail "no git commit in $source_dir"
  pack "$source_dir" "$work/first" "$build" 022 -u SOURCE_DATE_EPOCH TZ=UTC0
  first=$archive
  first_at=$packed_at
  check_archive "$first" "$epoch"
  (cd "$work/first" && sha256sum --quiet --strict -c SHA256SUMS) ||
    fail "sha256sum -c does not vouch for the archive:"$'\n'"$(cat "$work/first/SHA256SUMS")"
  [[ $(cut -d' ' -f3- "$work/first/SHA256SUMS") == "$(basename "$first")" ]] ||
    fail "SHA256SUMS lists another archive:"$'\n'"$(cat "$work/first/SHA256SUMS")"
  expect_no_build_path "$program" "$source_dir" "$build"
  plant_in_case
}

# second_pack SOURCE BUILD: BUILD's archive, packed at least 2 s after the
# first (the grain of a zip's times), in $second_zone under umask
# $second_umask, its time from SOURCE_DATE_EPOCH; in $second.
second_pack() {
  wait_for '(($(date +%s) >= first_at + 2))' 5 || fail "the clock does not move"
  pack "$1" "$work/second" "$2" "$second_umask" SOURCE_DATE_EPOCH="$epoch" \
    TZ="$second_zone" GIT_DIR="$work/no-repository"
  second=$archive
}

# expect_same_archives WHAT: the two archives are byte for byte the same;
# WHAT says where the second came from.
expect_same_archives() {
  if ! cmp -s "$first" "$second"; then
    fail "the second archive differs from the first ($1):"$'\n'"$(diff \
      <(archive_facts "$first") <(archive_facts "$second") || true)"
  fi
  echo "compared byte for byte, the same $(stat -c %s "$first") bytes (sha256" \
    "$(sha256sum <"$first" | cut -c1-64)):"
  echo "  $(basename "$first") of $build, packed in UTC with umask 022 at" \
    "$(date -u -d "@$first_at" '+%F %T') UTC, its time the last commit's date;"
  echo "  the same archive $1, packed in the zone $second_zone with umask" \
    "$second_umask at $(date -u -d "@$packed_at" '+%F %T') UTC, its time SOURCE_DATE_EPOCH."
  local format="owner and group 0 by number only, a gzip header without name and time"
  [[ $first != *.zip ]] || format="no extra fields (no owner, no further times)"
  echo "Every entry at $(date -u -d "@$epoch" '+%F %T') UTC, in the order of their names," \
    "modes 755 and 644, $format; no build path in $(basename "$program"), shipped or as linked."
}

# expect_no_build_path PROGRAM FOLDER...: no FOLDER's path is in the program
# PROGRAM, nor in the program the archive $archive holds.
expect_no_build_path() {
  local shipped=$work/shipped folder file
  rm -rf "$shipped" && mkdir "$shipped"
  case $archive in
    *.zip) unzip -q "$archive" -d "$shipped" ;;
    *) tar -xzf "$archive" -C "$shipped" ;;
  esac
  for file in "$1" "$shipped/zknew/$(basename "$1")"; do
    [[ -f $file ]] || fail "no program $file"
    for folder in "${@:2}"; do
      ! grep -qaF -- "$folder" "$file" || fail "$file holds the build path $folder"
    done
  done
}

# check_archive ARCHIVE EPOCH: each entry of ARCHIVE as a reproducible
# archive has it.
check_archive() {
  python3 - "$1" "$2" <<'CHECK' || fail "$1 is not as reproducible as it must be"
import sys, tarfile, time, zipfile
path, epoch = sys.argv[1], int(sys.argv[2])
faults = []
if path.endswith('.zip'):
    # A zip's times have a grain of 2 s; zip rounds an odd second up.
    stamp = time.gmtime(epoch + epoch % 2)[:6]
    with zipfile.ZipFile(path) as archive, open(path, 'rb') as raw:
        entries = archive.infolist()
        names = [entry.filename for entry in entries]
        if names != sorted(names):
            faults.append(f'the entries are not in the order of their names: {names}')
        for entry in entries:
            raw.seek(entry.header_offset + 28)
            local_extra = int.from_bytes(raw.read(2), 'little')
            mode = entry.external_attr >> 16
            if entry.date_time != stamp:
                faults.append(f'{entry.filename}: time {entry.date_time}, expected {stamp}')
            if entry.extra or local_extra:
                faults.append(f'{entry.filename}: extra fields')
            if entry.create_system != 3 or mode not in (0o40755, 0o100755, 0o100644):
                faults.append(f'{entry.filename}: mode {oct(mode)} of system {entry.create_system}')
else:
    with open(path, 'rb') as raw:
        header = raw.read(10)
    if header[3] != 0 or header[4:8] != bytes(4):
        faults.append(f'the gzip header carries a name or a time: {header.hex(" ")}')
    with tarfile.open(path, 'r:gz') as archive:
        entries = archive.getmembers()
        names = [entry.name for entry in entries]
        if names != sorted(names, key=lambda name: name.split('/')):
            faults.append(f'the entries are not in the order of their names: {names}')
        if archive.pax_headers or any(entry.pax_headers for entry in entries):
            faults.append('extended (pax) headers')
        for entry in entries:
            if entry.mtime != epoch:
                faults.append(f'{entry.name}: time {entry.mtime}, expected {epoch}')
            if (entry.uid, entry.gid, entry.uname, entry.gname) != (0, 0, '', ''):
                faults.append(f'{entry.name}: owner {entry.uid}/{entry.gid} '
                              f'"{entry.uname}"/"{entry.gname}"')
            if entry.mode not in ((0o755,) if entry.isdir() else (0o755, 0o644)):
                faults.append(f'{entry.name}: mode {oct(entry.mode)}')
for fault in faults:
    print(fault, file=sys.stderr)
sys.exit(1 if faults else 0)
CHECK
}

# archive_facts ARCHIVE: a line for ARCHIVE's header and one for each of its
# entries, with what the format stores of it: for comparing two archives.
archive_facts() {
  python3 - "$1" <<'FACTS'
import hashlib, sys, tarfile, zipfile
path = sys.argv[1]
if path.endswith('.zip'):
    with zipfile.ZipFile(path) as archive:
        print('zip comment', archive.comment)
        for e in archive.infolist():
            data = b'' if e.is_dir() else archive.read(e)
            print(e.filename, e.date_time, oct(e.external_attr >> 16), e.create_system,
                  e.extra.hex(), e.compress_type, hashlib.sha256(data).hexdigest())
else:
    with open(path, 'rb') as raw:
        print('gzip header', raw.read(10).hex(' '))
    with tarfile.open(path, 'r:gz') as archive:
        for e in archive.getmembers():
            data = archive.extractfile(e).read() if e.isfile() else b''
            print(e.name, e.mtime, oct(e.mode), e.uid, e.gid, repr(e.uname), repr(e.gname),
                  e.pax_headers, hashlib.sha256(data).hexdigest())
FACTS
}

# The preset PRESET built afresh, in a copy of the source (the files git
# tracks or would track, as they are now) in a folder of another name and
# length, in the second packing's zone and umask, packed: its archive is the
# first one.
case_second_build() {
  [[ -n $preset ]] || fail "no preset to build a second time"
  first_pack
  local copy=$work/a-second-folder/of-another-length/zknew
  mkdir -p "$copy"
  git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
    (cd "$source_dir" && tar --null --ignore-failed-read -T - -cf -) | tar -xf - -C "$copy" ||
    fail "cannot copy the source to $copy"
  (cd "$copy" && umask "$second_umask" && export TZ=$second_zone &&
    cmake --preset "$preset" && cmake --build --preset "$preset") >"$work/build.log" 2>&1 ||
    fail "the second build failed: $(tail -n 30 "$work/build.log")"
  second_pack "$copy" "$copy/build/$preset"
  local linked
  linked=$copy/build/$preset/$(basename "$program")
  expect_no_build_path "$linked" "$copy" "$source_dir"
  cmp -s "$program" "$linked" || fail "the program as linked differs: $program and" \
    "$linked ($(cmp "$program" "$linked" || true))"
  expect_same_archives "from a second build of the preset $preset in $copy"
  echo "The programs as linked are the same too: $program and $linked."
}

# BUILD_DIR packed a second time.
case_packed_again() {
  first_pack
  second_pack "$source_dir" "$build"
  expect_same_archives "of the same build tree"
}

run_case "$case_name"
