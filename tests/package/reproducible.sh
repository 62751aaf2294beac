#!/usr/bin/env bash
# The release reproduces: what packaging/pack --release makes of a build
# tree (its archive, its Debian package or MSI, the source archive and the
# list of packages) is byte for byte what it makes of the same source
# packed again, or built again from the unpacked source archive in another
# folder, with no git, at another time, in another time zone and under
# another umask.  One case a function:
#
#   reproducible.sh CASE BUILD_DIR SOURCE_DIR PROGRAM [PRESET]
#
# BUILD_DIR is a build tree of the source SOURCE_DIR and PROGRAM the program
# it built, as the linker left it.  case_second_build compares the release
# of BUILD_DIR with that of the preset PRESET built afresh from the source
# archive; case_packed_again packs BUILD_DIR a second time.  Both check what
# makes the archives reproduce, entry by entry, that SHA256SUMS vouches for
# them, and that no path of the build machine is in any program; each says
# what it compared.  case_release_from_source does so for `make package`
# as a whole, in the unpacked source archive of a bare machine, and
# case_clone_of_another_owner packs a clone that git refuses to read.
set -u -o pipefail
# shellcheck source=tests/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

case_name=$1
build=$2
source_dir=$3
program=$4
preset=${5:-}
declare work
temporary_folder work

# The second packing: far from UTC, with a umask that lets no one else
# read.
second_zone='<+14>-14'
second_umask=077

# pack SOURCE OUT BUILD UMASK ENV...: SOURCE's packaging/pack --release
# packs the build tree BUILD into OUT, under the umask UMASK and in the
# environment ENV...; the program's archive in $archive, the source
# archive in $source_archive, and when it was packed in $packed_at.
pack() {
  local source=$1 out=$2 tree=$3 mask=$4 status=0 version
  shift 4
  (umask "$mask" && exec env "$@" sh "$source/packaging/pack" --release "$out" "$tree") \
    >"$work/pack.log" 2>&1 || status=$?
  ((status == 0)) || fail "packaging/pack failed with status $status: $(cat "$work/pack.log")"
  archive=$out/$(cat "$tree/archive-name")
  version=$(basename "$archive" | sed 's/^zknew-\([0-9.]*\)-.*/\1/')
  source_archive=$out/zknew-$version-source.tar.gz
  [[ -f $archive && -f $source_archive && -f $out/zknew-$version.buildinfo ]] ||
    fail "no $(basename "$archive"), source archive or buildinfo; packaging/pack made: $(ls "$out")"
  packed_at=$(date +%s)
}

# first_pack: BUILD_DIR's release, in UTC, with umask 022, its time the
# date of the commit (SOURCE_DATE_EPOCH unset); the archive in $first,
# the source archive in $first_source, the commit's date in $epoch.
first_pack() {
  require_tools git python3 zip unzip sha256sum
  source_identity "$source_dir"
  epoch=$source_epoch
  pack "$source_dir" "$work/first" "$build" 022 -u SOURCE_DATE_EPOCH TZ=UTC0
  first=$archive
  first_source=$source_archive
  first_at=$packed_at
  check_archive "$first" "$epoch"
  check_archive "$first_source" "$epoch"
  (cd "$work/first" && sha256sum --quiet --strict -c SHA256SUMS) ||
    fail "sha256sum -c does not vouch for the release:"$'\n'"$(cat "$work/first/SHA256SUMS")"
  [[ $(cut -d' ' -f3- "$work/first/SHA256SUMS" | LC_ALL=C sort) == \
    "$(cd "$work/first" && find . -type f ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort)" ]] ||
    fail "SHA256SUMS lists other files than pack wrote:"$'\n'"$(cat "$work/first/SHA256SUMS")"
  expect_no_build_path "$program" "$source_dir" "$build"
  plant_in_case
}

# second_pack SOURCE BUILD ENV...: BUILD's release, packed at least 2 s
# after the first (the grain of a zip's times), in $second_zone under umask
# $second_umask, in the environment ENV...; into $work/second.
second_pack() {
  wait_for '(($(date +%s) >= first_at + 2))' 5 || fail "the clock does not move"
  pack "$1" "$work/second" "$2" "$second_umask" "${@:3}" TZ="$second_zone"
}

# expect_same_release WHAT: each file of the second release is byte for
# byte the first one's, as `sha256sum -c` of the first SHA256SUMS says
# too; WHAT says where the second came from.
expect_same_release() {
  local name checked
  while read -r _ name; do
    if ! cmp -s "$work/first/$name" "$work/second/$name"; then
      fail "the second $name differs from the first ($1):"$'\n'"$(diff \
        <(archive_facts "$work/first/$name") <(archive_facts "$work/second/$name") || true)"
    fi
  done <"$work/first/SHA256SUMS"
  checked=$(cd "$work/second" && sha256sum -c --ignore-missing "$work/first/SHA256SUMS") ||
    fail "sha256sum -c of the first SHA256SUMS in the second release says:"$'\n'"$checked"
  echo "compared byte for byte, the same files; sha256sum -c --ignore-missing of the first" \
    "SHA256SUMS among the second:"
  sed 's/^/  /' <<<"$checked"
  echo "  the first of $build, packed in UTC with umask 022 at" \
    "$(date -u -d "@$first_at" '+%F %T') UTC, its time the commit's date;"
  echo "  the second $1, packed in the zone $second_zone with umask" \
    "$second_umask at $(date -u -d "@$packed_at" '+%F %T') UTC."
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

# archive_facts FILE: a line for the archive FILE's header and one for each
# of its entries, with what the format stores of it (a Debian package's
# two tar archives, an MSI's summary, tables and streams), or the lines of
# a text of the release (the buildinfo): for comparing two releases file
# by file.
archive_facts() {
  python3 - "$1" <<'FACTS'
import hashlib, io, os, subprocess, sys, tarfile, tempfile, zipfile
path = os.path.abspath(sys.argv[1])
def run(*command):
    # In a folder of its own: msiinfo export writes a binary table's
    # streams into the folder it runs in (Icon/).
    with tempfile.TemporaryDirectory() as folder:
        return subprocess.run(command, check=True, capture_output=True, cwd=folder).stdout
def tar_entries(data):
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        for e in archive.getmembers():
            content = archive.extractfile(e).read() if e.isfile() else b''
            print(e.name, e.mtime, oct(e.mode), e.uid, e.gid, repr(e.uname), repr(e.gname),
                  e.linkname, e.pax_headers, hashlib.sha256(content).hexdigest())
if path.endswith('.deb'):
    print('ar members', run('ar', 't', path).decode().split())
    print('control archive:')
    tar_entries(run('dpkg-deb', '--ctrl-tarfile', path))
    print('data archive:')
    tar_entries(run('dpkg-deb', '--fsys-tarfile', path))
elif path.endswith('.msi'):
    sys.stdout.write(run('msiinfo', 'suminfo', path).decode())
    for table in sorted(run('msiinfo', 'tables', path).decode().split()):
        print(f'table {table}:')
        sys.stdout.write(run('msiinfo', 'export', path, table).decode(errors='replace'))
    for stream in sorted(run('msiinfo', 'streams', path).decode().split('\n')):
        if stream:
            print('stream', stream, hashlib.sha256(run('msiinfo', 'extract', path, stream)).hexdigest())
elif not path.endswith(('.zip', '.tar.gz')):
    # A text of the release (the buildinfo): its lines.
    with open(path, encoding='utf-8', errors='replace') as text:
        sys.stdout.write(text.read())
elif path.endswith('.zip'):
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

# unpack_source PLACE: the first source archive unpacked in the folder
# PLACE, under the second umask; the source in $unpacked, which holds no
# git repository and names its commit in COMMIT.
unpack_source() {
  mkdir -p "$1"
  (umask "$second_umask" && tar -xzf "$first_source" -C "$1") || fail "cannot unpack $first_source"
  unpacked=$1/$(basename "$first_source" -source.tar.gz)
  [[ -f $unpacked/COMMIT && ! -e $unpacked/.git ]] ||
    fail "the source archive holds no COMMIT, or a .git: $(ls -A "$unpacked")"
  [[ $(sh "$unpacked/packaging/source-commit" --get commit "$unpacked/COMMIT") == "$source_commit" ]] ||
    fail "the source archive's COMMIT names another commit than $source_commit:"$'\n'"$(head -n4 "$unpacked/COMMIT")"
}

# The preset PRESET built afresh from the source archive, unpacked in a
# folder of another name and length, in the second packing's zone and
# umask, packed with no git (the entries' time from COMMIT): its release is
# the first one.
case_second_build() {
  [[ -n $preset ]] || fail "no preset to build a second time"
  first_pack
  unpack_source "$work/a-second-folder/of-another-length"
  (cd "$unpacked" && umask "$second_umask" && export TZ=$second_zone &&
    cmake --preset "$preset" && cmake --build --preset "$preset") >"$work/build.log" 2>&1 ||
    fail "the second build, from the source archive, failed (a file git does not track is" \
      "no part of the source: git add it): $(tail -n 30 "$work/build.log")"
  second_pack "$unpacked" "$unpacked/build/$preset" -u SOURCE_DATE_EPOCH
  local linked
  linked=$unpacked/build/$preset/$(basename "$program")
  expect_no_build_path "$linked" "$unpacked" "$source_dir"
  cmp -s "$program" "$linked" || fail "the program as linked differs: $program and" \
    "$linked ($(cmp "$program" "$linked" || true))"
  expect_same_release "from a second build of the preset $preset in the unpacked source archive $unpacked"
  echo "The programs as linked are the same too: $program and $linked."
}

# BUILD_DIR packed a second time, its time from SOURCE_DATE_EPOCH.
case_packed_again() {
  first_pack
  second_pack "$source_dir" "$build" SOURCE_DATE_EPOCH="$epoch"
  expect_same_release "of the same build tree, its time from SOURCE_DATE_EPOCH"
}

# `make package` as a lab rebuilds a release: every release preset built
# from this source, in folders of the work folder, and packed into a
# release, as `make package` does; then its source archive unpacked in
# another folder, where `make package` runs with only the commands a bare
# Debian 12 has once `sh scripts/install-deps package` installed what it
# names, and no git, in the second zone and umask.  The release's
# SHA256SUMS checks every file that second `make package` made, the
# programs name the commit, and the list of packages holds the C and C++
# libraries each compiler linked in, at their installed versions.
case_release_from_source() {
  require_tools git python3 sha256sum dpkg-query make
  source_identity "$source_dir"
  epoch=$source_epoch
  local packages bare=$work/bare presets preset trees=() clean_env
  packages=$(sh "$source_dir/scripts/install-deps" --list package) || fail "install-deps --list failed"
  mkdir -p "$bare"
  # shellcheck disable=SC2086,SC2046 # one package a word
  python3 "$(dirname "${BASH_SOURCE[0]}")/bare-path" "$bare/with-git" $packages >"$bare/installed" &&
    python3 "$(dirname "${BASH_SOURCE[0]}")/bare-path" "$bare/without-git" \
      $(grep -vx git <<<"$packages") >/dev/null || fail "no commands of a bare machine"
  local commands
  commands=$(find "$bare/without-git" -mindepth 1 | wc -l)
  # A git that notes that it was asked, and fails.
  printf '#!/bin/sh\necho "git $*" >>"%s"\nexit 1\n' "$work/git-asked" >"$bare/without-git/git"
  chmod 755 "$bare/without-git/git"
  clean_env=(env -i HOME="$work/home" LANG=C.UTF-8)

  presets=$(sed -n 's/^PACKAGE_PRESETS = //p' "$source_dir/Makefile")
  [[ -n $presets ]] || fail "the Makefile names no PACKAGE_PRESETS"
  for preset in $presets; do
    trees+=("$work/first-build/$preset")
    # shellcheck disable=SC2016 # expanded by the inner shell
    (cd "$source_dir" && "${clean_env[@]}" PATH="$bare/with-git" sh -c \
      'cmake --preset "$1" -B "$2" && cmake --build "$2" -j 8' sh "$preset" "${trees[-1]}") \
      >>"$work/first-build.log" 2>&1 || fail "the build of $preset failed: $(tail -n 30 "$work/first-build.log")"
  done
  (umask 022 && "${clean_env[@]}" PATH="$bare/with-git" TZ=UTC0 \
    sh "$source_dir/packaging/pack" --release "$work/first" "${trees[@]}") >"$work/pack.log" 2>&1 ||
    fail "packaging/pack --release failed: $(cat "$work/pack.log")"
  local name
  while read -r _ name; do
    case $name in *.tar.gz | *.zip) check_archive "$work/first/$name" "$epoch" ;; esac
  done <"$work/first/SHA256SUMS"
  first_source=$(ls "$work"/first/zknew-*-source.tar.gz)
  plant_in_case

  unpack_source "$work/elsewhere/of-another-length"
  (cd "$unpacked" && umask "$second_umask" &&
    "${clean_env[@]}" PATH="$bare/without-git" TZ="$second_zone" make package) \
    >"$work/make-package.log" 2>&1 ||
    fail "make package in the unpacked source archive failed: $(tail -n 30 "$work/make-package.log")"
  [[ ! -e $work/git-asked ]] || fail "make package in the source archive asked git:"$'\n'"$(cat "$work/git-asked")"

  local checked
  checked=$(cd "$unpacked/build/packages" && sha256sum -c --ignore-missing "$work/first/SHA256SUMS") ||
    fail "sha256sum -c of the release's SHA256SUMS among the rebuilt files says:"$'\n'"$checked"
  [[ $(grep -c ': OK$' <<<"$checked") == "$(wc -l <"$work/first/SHA256SUMS")" ]] ||
    fail "sha256sum -c did not check every file of the release:"$'\n'"$checked"
  cmp -s "$work/first/SHA256SUMS" "$unpacked/build/packages/SHA256SUMS" ||
    fail "the rebuilt SHA256SUMS differs:"$'\n'"$(diff "$work/first/SHA256SUMS" "$unpacked/build/packages/SHA256SUMS")"

  local said
  said=$("$unpacked/build/release/zknew" --version) || fail "the rebuilt zknew --version failed"
  version=${first_source##*/zknew-}
  version=${version%-source.tar.gz}
  [[ $said == "zknew $version ($source_version_note)" ]] ||
    fail "the rebuilt zknew --version says \"$said\", expected \"zknew $version ($source_version_note)\""

  # What each compiler links in, asked of the compiler and dpkg here.
  local buildinfo=$work/first/zknew-$version.buildinfo row compiler library path package expected
  for row in c++:libc.a c++:libstdc++.a aarch64-linux-gnu-g++:libc.a aarch64-linux-gnu-g++:libstdc++.a \
    arm-linux-gnueabi-g++:libc.a arm-linux-gnueabi-g++:libstdc++.a \
    i686-w64-mingw32-g++-win32:libmsvcrt.a i686-w64-mingw32-g++-win32:libstdc++.a; do
    compiler=${row%%:*} library=${row#*:}
    path=$(PATH="$bare/with-git" "$compiler" -print-file-name="$library") &&
      package=$(dpkg-query --search "$(realpath "$path")" | sed -n '1s/:.*//p') &&
      expected=$(dpkg-query --show --showformat '${Package} (= ${Version})' "$package") ||
      fail "no package holds the $library of $compiler"
    grep -qxE " ${expected//[.+()]/\\&},?" "$buildinfo" ||
      fail "the release's buildinfo does not list $expected, whose $library $compiler links in:"$'\n'"$(cat "$buildinfo")"
  done
  ! grep -q '^Files-Of-No-Package:' "$buildinfo" ||
    fail "on a bare machine every file of the release is a package's:"$'\n'"$(cat "$buildinfo")"
  # ...and each of them one that a bare machine has once install-deps
  # installed what it names.
  local outside
  outside=$(sed -n 's/^ \([^ :]*\)\(:[^ ]*\)\{0,1\} (= .*/\1/p' "$buildinfo" | grep -vxFf "$bare/installed") &&
    fail "the release holds packages that install-deps package does not bring:"$'\n'"$outside"

  echo "make package in the unpacked $(basename "$first_source") with the commands of a bare" \
    "Debian 12 and $(tr '\n' ' ' <<<"$packages")($commands commands without git, and a git that fails)," \
    "in the zone $second_zone under umask $second_umask:"
  echo "sha256sum -c --ignore-missing of the release's SHA256SUMS there:"
  sed 's/^/  /' <<<"$checked"
  echo "zknew --version: $said; the buildinfo:"
  sed 's/^/  /' "$buildinfo"
}

# A clone that another user owns, as CI and a lab may pack one: git
# refuses to read it.  The build goes on and says git's reason, its
# program names no commit, and pack stops with git's reason and its fix;
# once git's fix is made (in a configuration of the case's own), the build
# names the commit and pack makes the release.
case_clone_of_another_owner() {
  require_tools git
  [[ $(id -u) == 0 ]] || skip "only root can give a clone another owner, which git's ownership check" \
    "needs: a user who is not root owns what they make, and a user namespace maps only their own id"
  local clone=$work/clone tree=$work/clone-build status=0 said version
  version=$(sed 's/^zknew-\([0-9.]*\)-.*/\1/' "$build/archive-name")
  export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config GIT_CONFIG_NOSYSTEM=1
  mkdir -p "$HOME" "$clone"
  # The source as the working tree has it, committed in a repository of
  # its own.
  git -C "$source_dir" ls-files -z --cached |
    (cd "$source_dir" && tar --null --ignore-failed-read -T - -cf -) | tar -xf - -C "$clone" &&
    git -C "$clone" init -q && git -C "$clone" add -A &&
    git -C "$clone" -c user.name=zknew -c user.email=zknew@example.invalid commit -q -m source ||
    fail "cannot make the clone"
  chown -R 65534:65534 "$clone"
  local refusal="detected dubious ownership in repository at '$clone'"
  local fix="git config --global --add safe.directory $clone"

  (cd "$clone" && cmake --preset release -B "$tree" && cmake --build "$tree" -j 8) >"$work/build.log" 2>&1 ||
    fail "the build in the clone failed: $(tail -n 30 "$work/build.log")"
  grep -qF "$refusal" "$work/build.log" && grep -qF "$fix" "$work/build.log" ||
    fail "the build does not say git's reason and its fix: $(tail -n 40 "$work/build.log")"
  said=$("$tree/zknew" --version)
  [[ $said == "zknew $version (commit unknown)" ]] || fail "zknew --version says \"$said\""
  plant_in_case

  local option
  for option in --release ""; do
    status=0
    sh "$clone/packaging/pack" $option "$work/out" "$tree" >"$work/refused" 2>&1 || status=$?
    ((status == 2)) && grep -qF "$refusal" "$work/refused" && grep -qF "$fix" "$work/refused" &&
      ! grep -q SOURCE_DATE_EPOCH.is.not.set "$work/refused" ||
      fail "pack ${option:-without --release} (status $status) said:"$'\n'"$(cat "$work/refused")"
    echo "pack ${option:-without --release} in the clone (status $status):"
    sed 's/^/  /' "$work/refused"
  done

  git config --global --add safe.directory "$clone"
  cmake --build "$tree" >"$work/build.log" 2>&1 || fail "the build after git's fix failed"
  said=$("$tree/zknew" --version)
  [[ $said == "zknew $version ($(git -C "$clone" log -1 --format=%h --abbrev=7))" ]] ||
    fail "after git's fix zknew --version says \"$said\""
  sh "$clone/packaging/pack" --release "$work/out" "$tree" >"$work/packed" 2>&1 ||
    fail "pack after git's fix failed: $(cat "$work/packed")"
  echo "after $fix: zknew --version says \"$said\", and pack made $(ls "$work/out" | tr '\n' ' ')"
}

run_case "$case_name"
