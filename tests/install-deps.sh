#!/usr/bin/env bash
# scripts/install-deps as a user meets it, with stubs in place of id, sudo,
# dpkg-query, dpkg and apt-get, so that nothing is installed:
#
#   install-deps.sh CASE SOURCE_DIR
#
# runs the function case_CASE, which earns its verdict as every suite's
# case does (run_case).
set -u -o pipefail
# shellcheck source=tests/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

script=$2/scripts/install-deps
declare work
temporary_folder work

# stubs FOLDER UID SUDO: FOLDER holds the only commands the script finds:
# copies of the system's sh and grep (through a link, the mode set below
# would go to the system's own); an id that says UID; a sudo when SUDO is
# "sudo"; a dpkg-query that reports the packages in $ZKNEW_MISSING as not
# installed and every other as installed; a dpkg on a machine without the
# i386 architecture; and a dpkg and an apt-get that note what they were
# asked to do in FOLDER/ran, one line a call.
stubs() {
  local folder=$1 tool
  mkdir -p "$folder" || fail "cannot make $folder"
  for tool in sh grep; do
    cp "$(command -v "$tool")" "$folder/$tool" || fail "no $tool"
  done
  printf '#!/bin/sh\necho %s\n' "$2" >"$folder/id"
  [[ $3 != sudo ]] || printf '#!/bin/sh\nexit 99\n' >"$folder/sudo"
  cat >"$folder/dpkg-query" <<'STUB'
#!/bin/sh
for package; do :; done
case " $ZKNEW_MISSING " in *" $package "*) exit 1 ;; esac
printf 'install ok installed'
STUB
  cat >"$folder/dpkg" <<STUB
#!/bin/sh
[ "\$1" = --print-foreign-architectures ] && exit 0
echo "dpkg \$*" >>"$folder/ran"
STUB
  printf '#!/bin/sh\necho "apt-get $*" >>"%s/ran"\n' "$folder" >"$folder/apt-get"
  chmod 755 "$folder"/*
}

# install_deps FOLDER MISSING [ARG]: the script with the stubs of FOLDER
# alone on PATH and the packages MISSING not installed; what it says in
# FOLDER/said, its status in $status.
install_deps() {
  plant_in_case
  status=0
  env -i PATH="$1" ZKNEW_MISSING="$2" "$1/sh" "$script" "${@:3}" >"$1/said" 2>&1 || status=$?
}

# Root installs what is missing, apt-get update first, without the
# recommended packages.  Another user is told the one line that does the
# same: through sudo where there is sudo, else through su.  Run as root,
# that line makes exactly the calls that root's run made.
case_line_for_another_user() {
  local row set missing sudo expected line inner runner
  for row in "run|cmake xdg-utils" "|cmake wine32:i386"; do
    IFS='|' read -r set missing <<<"$row"
    stubs "$work/root-$set" 0 no
    install_deps "$work/root-$set" "$missing" "$set"
    ((status == 0)) || fail "as root the script ended with $status: $(cat "$work/root-$set/said")"
    expected="apt-get update -q"$'\n'"apt-get install -y -q --no-install-recommends $missing"
    [[ $missing != *:i386* ]] || expected="dpkg --add-architecture i386"$'\n'"$expected"
    [[ $(cat "$work/root-$set/ran") == "$expected" ]] ||
      fail "as root the script ran:"$'\n'"$(cat "$work/root-$set/ran")"$'\n'"expected:"$'\n'"$expected"
    for sudo in sudo su; do
      stubs "$work/user-$set-$sudo" 1000 $sudo
      install_deps "$work/user-$set-$sudo" "$missing" "$set"
      ((status == 1)) || fail "as another user the script ended with $status, not 1"
      [[ $(head -n1 "$work/user-$set-$sudo/said") == "zknew needs these packages: $missing" ]] ||
        fail "as another user the script said: $(cat "$work/user-$set-$sudo/said")"
      line=$(sed -n 2p "$work/user-$set-$sudo/said")
      runner=$([[ $sudo == sudo ]] && echo "sudo sh -c" || echo "su -c")
      [[ $line == "Run: $runner '"*"'" && $(wc -l <"$work/user-$set-$sudo/said") == 2 ]] ||
        fail "the line for another user ($sudo) is not \"Run: $runner '...'\": $(cat "$work/user-$set-$sudo/said")"
      inner=${line#"Run: $runner '"}
      inner=${inner%"'"}
      stubs "$work/line-$set-$sudo" 0 no
      env -i PATH="$work/line-$set-$sudo" ZKNEW_MISSING="$missing" "$work/line-$set-$sudo/sh" -c "$inner" ||
        fail "the line's command failed: $inner"
      [[ $(cat "$work/line-$set-$sudo/ran") == "$expected" ]] ||
        fail "the line ($sudo) runs:"$'\n'"$(cat "$work/line-$set-$sudo/ran")"$'\n'"root's run:"$'\n'"$expected"
      echo "install-deps ${set:-(all)}, a user $([[ $sudo == sudo ]] && echo with || echo without) sudo: $line"
    done
  done
}

run_case "$1"
