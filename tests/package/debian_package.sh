#!/usr/bin/env bash
# The Debian package as a lab gets it, one case a function:
#
#   debian_package.sh CASE BUILD_DIR VERSION SOURCE_DIR [ARCH]
#
# packs the build BUILD_DIR with packaging/pack, as `make package` does,
# and runs the function case_CASE on its zknew_VERSION_DEBARCH.deb (ARCH
# names the tarball's processor, uname -m unless given), which earns its
# verdict as every suite's case does (run_case).
set -u -o pipefail
# shellcheck source=tests/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

case_name=$1
build=$2
version=$3
source_dir=$4
arch=${5:-$(uname -m)}
declare work
temporary_folder work
# The desktop tools and lintian run in a home of the case's own.
own_home "$work/desktop"

case $arch in
  x86_64) debian_arch=amd64 ;;
  aarch64) debian_arch=arm64 ;;
  *) debian_arch=$arch ;;
esac
# What the package installs: each entry, with its mode or its link's target.
expected_entries="./ 755
./etc/ 755
./etc/zknew/ 755
./etc/zknew/zktinytemplate.bas 644
./usr/ 755
./usr/bin/ 755
./usr/bin/zknew -> ../lib/zknew/zknew
./usr/lib/ 755
./usr/lib/zknew/ 755
./usr/lib/zknew/files/ 755
./usr/lib/zknew/files/zktinytemplate.bas -> /etc/zknew/zktinytemplate.bas
./usr/lib/zknew/zkinstalled.txt 644
./usr/lib/zknew/zknew 755
./usr/share/ 755
./usr/share/applications/ 755
./usr/share/applications/zknew.desktop 644
./usr/share/doc/ 755
./usr/share/doc/zknew/ 755
./usr/share/doc/zknew/changelog.gz 644
./usr/share/doc/zknew/copyright 644
./usr/share/icons/ 755
./usr/share/icons/hicolor/ 755
./usr/share/icons/hicolor/48x48/ 755
./usr/share/icons/hicolor/48x48/apps/ 755
./usr/share/icons/hicolor/48x48/apps/zknew.png 644
./usr/share/lintian/ 755
./usr/share/lintian/overrides/ 755
./usr/share/lintian/overrides/zknew 644
./usr/share/man/ 755
./usr/share/man/man1/ 755
./usr/share/man/man1/zknew.1.gz 644"

# pack: the tarball and the package of BUILD_DIR, as packaging/pack makes
# them, in $archive and $deb; the time of their entries in $epoch.
pack() {
  env -u SOURCE_DATE_EPOCH sh "$source_dir/packaging/pack" "$work/out" "$build" >"$work/pack.log" 2>&1 ||
    fail "packaging/pack failed: $(cat "$work/pack.log")"
  archive=$work/out/zknew-$version-linux-$arch.tar.gz
  deb=$work/out/zknew_${version}_$debian_arch.deb
  [[ -f $archive && -f $deb ]] || fail "no $(basename "$deb") beside the tarball; packaging/pack made: $(ls "$work/out")"
  grep -qx "[0-9a-f]\{64\}  ${deb##*/}" "$work/out/SHA256SUMS" ||
    fail "SHA256SUMS does not list $(basename "$deb"):"$'\n'"$(cat "$work/out/SHA256SUMS")"
  epoch=$(sed -n 's/^date \([0-9][0-9]*\) .*/\1/p' "$build/source-commit")
  [[ -n $epoch ]] || fail "$build/source-commit names no date"
}

# The package's fields, control files and entries, what each file holds,
# and lintian's verdict on it.
case_deb_contents_and_lintian() {
  require_tools dpkg-deb lintian desktop-file-validate python3 md5sum
  pack
  echo "--- dpkg-deb -I $(basename "$deb"):"
  dpkg-deb -I "$deb" || fail "dpkg-deb -I cannot read $deb"
  echo "---"
  local field expected actual
  for field in "Package zknew" "Version $version" "Architecture $debian_arch" "Depends xdg-utils" \
    "Section education" "Priority optional"; do
    expected=${field#* } field=${field%% *}
    actual=$(dpkg-deb -f "$deb" "$field")
    [[ $actual == "$expected" ]] || fail "the field $field is \"$actual\", expected \"$expected\""
  done
  # Nothing more than a run needs: no other relation to another package.
  actual=$(dpkg-deb -f "$deb" | sed -n 's/^\([A-Za-z-]*\):.*/\1/p' | tr '\n' ' ')
  [[ $actual == "Package Version Architecture Maintainer Installed-Size Depends Section Priority Description " ]] ||
    fail "the package has the fields $actual"
  [[ $(dpkg-deb -f "$deb" Installed-Size) =~ ^[0-9]+$ ]] || fail "Installed-Size is no number"
  actual=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | LC_ALL=C sort | tr '\n' ' ')
  [[ $actual == "./ ./conffiles ./control ./md5sums " ]] || fail "the control archive holds $actual"

  local control=$work/control data=$work/data
  mkdir "$control" "$data"
  dpkg-deb -e "$deb" "$control" && dpkg-deb -x "$deb" "$data" || fail "dpkg-deb cannot unpack $deb"
  [[ $(cat "$control/conffiles") == /etc/zknew/zktinytemplate.bas ]] ||
    fail "the conffiles are:"$'\n'"$(cat "$control/conffiles")"
  (cd "$data" && md5sum --quiet --strict -c "$control/md5sums") || fail "md5sums does not vouch for the files"
  actual=$(cut -d' ' -f3- "$control/md5sums" | tr '\n' ' ')
  [[ $actual == "$(cd "$data" && find usr -type f | LC_ALL=C sort | tr '\n' ' ')" ]] ||
    fail "md5sums lists other files than the package's own: $actual"

  # Every entry: its mode or link, owner root, the commit's time.
  dpkg-deb --fsys-tarfile "$deb" >"$work/data.tar" || fail "dpkg-deb --fsys-tarfile failed"
  actual=$(python3 - "$work/data.tar" "$epoch" <<'ENTRIES'
import sys, tarfile
with tarfile.open(sys.argv[1]) as archive:
    for entry in archive.getmembers():
        if entry.mtime != int(sys.argv[2]) or (entry.uid, entry.gid, entry.uname, entry.gname) != (0, 0, 'root', 'root'):
            print(f'{entry.name}: time {entry.mtime}, owner {entry.uid}/{entry.gid} {entry.uname}/{entry.gname}')
        elif entry.issym():
            print(f'{entry.name} -> {entry.linkname}')
        else:
            print(f'{entry.name}{"/" if entry.isdir() and not entry.name.endswith("/") else ""} {entry.mode:o}')
ENTRIES
  ) || fail "cannot read the entries of $deb"
  [[ $(LC_ALL=C sort <<<"$actual") == "$(LC_ALL=C sort <<<"$expected_entries")" ]] ||
    fail "the package's entries differ (time $epoch, owner root expected):"$'\n'"$(diff \
      <(LC_ALL=C sort <<<"$expected_entries") <(LC_ALL=C sort <<<"$actual") || true)"

  # The files are the tarball's, the mark is the project's, and the
  # copyright file carries the licence whole.
  local tarball=$work/tarball member
  mkdir "$tarball" && tar -xzf "$archive" -C "$tarball" || fail "cannot unpack $archive"
  for member in zknew:usr/lib/zknew/zknew files/zktinytemplate.bas:etc/zknew/zktinytemplate.bas \
    zknew.png:usr/share/icons/hicolor/48x48/apps/zknew.png; do
    cmp -s "$tarball/zknew/${member%%:*}" "$data/${member#*:}" ||
      fail "the package's ${member#*:} is not the tarball's ${member%%:*}"
  done
  cmp -s "$source_dir/packaging/zkinstalled.txt" "$data/usr/lib/zknew/zkinstalled.txt" ||
    fail "the mark is not packaging/zkinstalled.txt"
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    "$data/usr/share/doc/zknew/copyright" ||
    fail "the copyright file is not in the machine-readable form"
  diff <(sed -n '/^Permission/,$p' "$source_dir/LICENSE") \
    <(sed -n '/^ Permission/,$p' "$data/usr/share/doc/zknew/copyright" | sed 's/^ //; s/^\.$//') ||
    fail "the copyright file does not carry the licence's text"
  grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")" \
    "$data/usr/share/doc/zknew/copyright" || fail "the copyright file names another holder than LICENSE"
  # The changelog is NEWS.md's entry of this version, and the older ones,
  # in Debian's form: the first entry's items are the news's, word for
  # word, and it is dated by the commit; a version the news has no entry
  # for is refused.
  local entry news_items changelog_items
  entry=$(gzip -dc "$data/usr/share/doc/zknew/changelog.gz") || fail "the changelog is no gzip file"
  news_items=$(sed -n "/^## ${version//./\\.}\( .*\)\{0,1\}$/,/^## /{/^- \|^  /p}" "$source_dir/NEWS.md")
  changelog_items=$(sed -n '3,/^ -- /{/^  \* \|^    /p}' <<<"$entry" | sed 's/^  \* /- /; s/^  //')
  [[ -n $news_items && $changelog_items == "$news_items" ]] ||
    fail "the changelog's first entry is not NEWS.md's entry of $version:"$'\n'"$(diff \
      <(printf '%s\n' "$news_items") <(printf '%s\n' "$changelog_items") || true)"
  [[ $(head -n1 <<<"$entry") == "zknew ($version) unstable; urgency=medium" &&
    $(grep -m1 '^ -- ' <<<"$entry") == *"  $(LC_ALL=C date -u -R -d "@$epoch")" ]] ||
    fail "the changelog is:"$'\n'"$entry"
  local refused status=0
  refused=$(sh "$source_dir/packaging/pack-deb" "$tarball/zknew" 0.0.1 "$arch" "$epoch" "$work" 2>&1) ||
    status=$?
  [[ $status == 2 && $refused == *"NEWS.md is for $version, not for 0.0.1: write its news first" ]] ||
    fail "pack-deb of a version without news ended with status $status: $refused"

  # The menu entry, with its action "My programs", is valid.
  local desktop=$data/usr/share/applications/zknew.desktop
  env "${home_env[@]}" desktop-file-validate "$desktop" ||
    fail "desktop-file-validate refuses the menu entry"
  grep -qx 'Exec=zknew' "$desktop" && grep -qx 'Icon=zknew' "$desktop" &&
    grep -qx 'Actions=programs;' "$desktop" &&
    [[ $(sed -n '/^\[Desktop Action programs\]$/,$p' "$desktop") == \
      $'[Desktop Action programs]\nName=My programs\nExec=zknew --programs' ]] ||
    fail "the menu entry is:"$'\n'"$(cat "$desktop")"

  # Lintian's warnings and errors fail the package; every override says why
  # (a comment before it), and silences a tag lintian gives.
  local overrides=$data/usr/share/lintian/overrides/zknew
  awk '/^#/ { reason = 1; next } /^$/ { next } { if (!reason) bad = 1; reason = 0 } END { exit bad }' \
    "$overrides" || fail "an override carries no reason:"$'\n'"$(cat "$overrides")"
  # lintian leaves files in TMPDIR: the case's own; and it reads no
  # configuration of the machine's or the user's (--no-cfg).
  local said status=0
  mkdir "$work/lintian-tmp"
  plant_in_case
  said=$(env "${home_env[@]}" TMPDIR="$work/lintian-tmp" \
    lintian --no-cfg --fail-on error,warning --display-info "$deb" 2>&1) || status=$?
  echo "--- lintian --no-cfg --fail-on error,warning --display-info (status $status):"
  echo "$said"
  echo "---"
  ((status == 0)) || fail "lintian failed the package with status $status"
  ! grep -q 'unused-override' <<<"$said" || fail "an override silences nothing"
  echo "$(basename "$deb"): $(stat -c %s "$deb") bytes"
}

# ---------------------------------------------------------------------------
# The machine as apt sees it, changed by nothing the case does: an overlay
# whose lower layer is this machine's own root, its upper layer a tmpfs in a
# mount namespace of the case's own, with /proc, /dev and /sys bound in and
# /tmp a tmpfs of its own; apt-get and every run go through chroot into it.

# The home folder of the machine's root.
root_home=/root

# machine_overlay: the namespace, kept by a process until the script ends;
# $root is the merged root as the namespace sees it, $view the path under
# which this script sees it ("$view$root/..."), $upper the upper layer.
machine_overlay() {
  require_tools unshare nsenter mount chroot
  local layers=$work/layers
  mkdir -p "$layers"
  # shellcheck disable=SC2016 # expanded by the namespace's shell
  start_job unshare --mount --propagation private sh -c '
    set -e
    mount -t tmpfs -o mode=755 zknew-case "$1"
    mkdir "$1/upper" "$1/work" "$1/merged"
    mount -t overlay overlay -o "lowerdir=/,upperdir=$1/upper,workdir=$1/work" "$1/merged"
    for folder in proc dev sys; do mount --rbind "/$folder" "$1/merged/$folder"; done
    mount -t tmpfs -o mode=1777 zknew-case-tmp "$1/merged/tmp"
    touch "$2"
    exec sleep infinity' sh "$layers" "$work/overlay-ready"
  overlay_pid=$!
  at_exit 'kill $overlay_pid 2>/dev/null; wait $overlay_pid 2>/dev/null'
  await_job "$overlay_pid" "the overlay's namespace" '[[ -e $work/overlay-ready ]]' 10 \
    "no overlay of the machine's root"
  root=$layers/merged upper=$layers/upper view=/proc/$overlay_pid/root
}

# in_machine COMMAND...: COMMAND as root on the overlay, with a plain
# environment and no standard input, as Ansible's apt runs.
in_machine() {
  nsenter --target "$overlay_pid" --mount -- chroot "$root" env -i HOME="$root_home" LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
    "$@" </dev/null
}

# apt_get ARG...: apt-get ARG... on the overlay; it must succeed.
apt_get() {
  plant_in_case
  in_machine apt-get -q "$@" >"$work/apt.log" 2>&1 ||
    fail "apt-get $* failed with status $?:"$'\n'"$(tail -n 30 "$work/apt.log")"
  echo "apt-get $*: $(grep -cE '^(Setting up|Removing|Purging)' "$work/apt.log") package steps"
}

# run_as USER ID [ARG...]: one run of the installed zknew by USER (uid and
# gid ID, HOME /home/USER; root for 0), with the desktop open a recording
# stand-in that notes what it was asked to open in /tmp/opened.USER; it
# must end with status 0.
run_as() {
  local user=$1 id=$2 home=/home/$1 as=()
  [[ $id == 0 ]] && home=$root_home || as=(setpriv --reuid="$id" --regid="$id" --clear-groups)
  in_machine "${as[@]}" env HOME="$home" PATH=/tmp/opener:/usr/bin:/bin \
    ZKNEW_OPENER_LOG="/tmp/opened.$user" zknew "${@:3}" ||
    fail "zknew ${*:3} run by $user ended with status $?"
}

# expect_new_file USER HOME N TEMPLATE: USER's run N made its new file in
# the data folder below HOME, a copy of the template TEMPLATE (a path as
# the overlay has it), asked the opener to open it, and stored N.
expect_new_file() {
  local data=$view$root$2/.local/share/zknew
  template=$view$root$4
  expect_template_copy "$data/tempfiles/zknewapp$3.bas"
  expect_bytes "$data/files/counter.txt" "$(printf '%2d\r\n' "$3" | hex)"
  # The opener may still be writing when zknew has ended.
  local opened=$view$root/tmp/opened.$1 file=$2/.local/share/zknew/tempfiles/zknewapp$3.bas
  wait_for 'grep -qxF -- "$file" "$opened" 2>/dev/null' 10 ||
    fail "$1's run asked to open:"$'\n'"$(cat "$opened")"
}

# The package's whole life on this machine as apt sees it, unattended:
# installed with its dependencies, two users' runs, root's run, which
# writes nothing beside the program, an upgrade that keeps the
# administrator's edited template, removal and purge, after which nothing
# of zknew is left but each user's own data folder.  Only root can make
# the overlay, and only root's apt installs.
case_deb_life_under_apt() {
  [[ $(id -u) == 0 ]] || skip "only root installs packages: apt-get and dpkg need root's powers over the" \
    "machine's own files, which a user namespace does not give over files it does not own"
  require_tools dpkg-deb setpriv
  pack
  # The next release: a higher version whose template changed too, so that
  # the upgrade meets the administrator's edit.
  local next=${version%.*}.$((${version##*.} + 1)) next_deb
  mkdir "$work/next"
  tar -xzf "$archive" -C "$work/next" || fail "cannot unpack $archive"
  printf "' This template came with zknew %s.\r\n" "$next" >>"$work/next/zknew/files/zktinytemplate.bas"
  # Its news: an entry above those of the source's NEWS.md, whose entry of
  # this version now carries the day it was released.
  local released
  released=$(date -u -d "@$epoch" +%F)
  { printf '## %s\n\n- The next release.\n\n' "$next" &&
    sed -n '/^## /,$p' "$source_dir/NEWS.md" | sed "s/^## ${version//./\\.}\$/& ($released)/"; } \
    >"$work/next/NEWS.md" || fail "cannot write the next release's news"
  next_deb=$(sh "$source_dir/packaging/pack-deb" "$work/next/zknew" "$next" "$arch" "$epoch" "$work/out" \
    "$work/next/NEWS.md") || fail "packaging/pack-deb of $next failed"

  machine_overlay
  local tmp=$view$root/tmp
  cp "$deb" "$work/out/$next_deb" "$tmp/" && chmod 644 "$tmp"/*.deb &&
    recording_opener "$tmp/opener" && chmod 755 "$tmp/opener" || fail "cannot lay out /tmp of the overlay"
  ! in_machine dpkg-query -W zknew >/dev/null 2>&1 || fail "zknew is installed on this machine already"

  apt_get install -y --no-install-recommends "/tmp/${deb##*/}"
  [[ $(in_machine dpkg-query -W -f '${Status} ${Version}' zknew) == "install ok installed $version" ]] ||
    fail "dpkg does not have zknew $version installed"
  [[ $(readlink "$view$root/usr/bin/zknew") == ../lib/zknew/zknew &&
    -f $view$root/usr/lib/zknew/zkinstalled.txt &&
    $(readlink "$view$root/usr/lib/zknew/files/zktinytemplate.bas") == /etc/zknew/zktinytemplate.bas ]] ||
    fail "the installed layout is not the package's: $(ls -lR "$view$root/usr/lib/zknew")"
  local installed
  installed=$(tree_snapshot "$view$root/usr/lib/zknew")

  # Two users, then root: each gets a numbering of their own in their own
  # data folder, and nothing is written beside the program.
  local user id
  for user in ann:60011 ben:60012; do
    id=${user#*:} user=${user%:*}
    mkdir -p "$view$root/home/$user" && chown "$id:$id" "$view$root/home/$user" ||
      fail "cannot make the home of $user"
  done
  run_as ann 60011
  run_as ann 60011
  run_as ben 60012
  run_as root 0
  expect_new_file ann /home/ann 2 /etc/zknew/zktinytemplate.bas
  expect_new_file ben /home/ben 1 /etc/zknew/zktinytemplate.bas
  expect_new_file root /root 1 /etc/zknew/zktinytemplate.bas
  expect_changes "$view$root/usr/lib/zknew" "$installed"
  # The menu entry's action "My programs" opens ann's own folder.
  run_as ann 60011 --programs
  wait_for 'grep -qx /home/ann/.local/share/zknew/tempfiles "$tmp/opened.ann"' 10 ||
    fail "zknew --programs asked to open:"$'\n'"$(cat "$tmp/opened.ann")"
  echo "ann's, ben's and root's runs each made their files in their own ~/.local/share/zknew;" \
    "nothing changed below /usr/lib/zknew"

  # The administrator edits the template; the next release, which changed
  # it too, keeps the edit unattended, and puts its own beside it.
  local edited=$work/edited.bas
  printf "' Our lab's template.\r\nPRINT \"Hello, lab!\"\r\n" >"$edited"
  cp "$edited" "$view$root/etc/zknew/zktinytemplate.bas"
  apt_get install -y --no-install-recommends -o Dpkg::Options::=--force-confdef \
    -o Dpkg::Options::=--force-confold "/tmp/$next_deb"
  [[ $(in_machine dpkg-query -W -f '${Status} ${Version}' zknew) == "install ok installed $next" ]] ||
    fail "after the upgrade dpkg does not have zknew $next installed"
  cmp -s "$edited" "$view$root/etc/zknew/zktinytemplate.bas" || fail "the upgrade replaced the edited template"
  cmp -s "$work/next/zknew/files/zktinytemplate.bas" "$view$root/etc/zknew/zktinytemplate.bas.dpkg-dist" ||
    fail "the new release's template is not beside the edited one"
  run_as ann 60011
  expect_new_file ann /home/ann 3 /etc/zknew/zktinytemplate.bas
  cmp -s "$edited" "$view$root/home/ann/.local/share/zknew/tempfiles/zknewapp3.bas" ||
    fail "after the upgrade the run did not copy the edited template"
  local changelog
  changelog=$(gzip -dc "$view$root/usr/share/doc/zknew/changelog.gz") || fail "the upgrade left no changelog"
  [[ $(grep '^zknew (' <<<"$changelog") == \
    "zknew ($next) unstable; urgency=medium"$'\n'"zknew ($version) unstable; urgency=medium" ]] ||
    fail "after the upgrade the changelog is:"$'\n'"$changelog"
  echo "the upgrade to $next kept the edited template; the run after it copied it;" \
    "the changelog tells $next's news above $version's"

  # Removal keeps the administrator's template, purge takes it too.
  apt_get remove -y zknew
  [[ ! -e $view$root/usr/lib/zknew && ! -L $view$root/usr/bin/zknew &&
    ! -e $view$root/usr/share/applications/zknew.desktop &&
    -f $view$root/etc/zknew/zktinytemplate.bas ]] ||
    fail "removal left the program, or took the template"
  apt_get purge -y zknew
  ! in_machine dpkg-query -W zknew >/dev/null 2>&1 || fail "dpkg still knows zknew after purge"
  # Nothing of zknew is left on the machine but the users' data folders:
  # no path named after it, no file outside apt's records that names it.
  local left
  left=$(cd "$view$upper" && find . -path '*zknew*' \
    ! -path './home/*/.local/share/zknew*' ! -path "./${root_home#/}/.local/share/zknew*" -printf '%P\n')
  [[ -z $left ]] || fail "purge left:"$'\n'"$left"
  left=$(cd "$view$upper" && grep -rlI zknew --exclude-dir=var --exclude-dir=home --exclude-dir=root . || true)
  [[ -z $left ]] || fail "purge left files that name zknew:"$'\n'"$left"
  echo "after purge only the users' data folders are left:"
  (cd "$view$upper" && find home root -path '*/.local/share/zknew/*' -type f -printf '  /%p\n' | LC_ALL=C sort)
}

run_case "$case_name"
