#!/usr/bin/env bash
# End-to-end cases of zknew.exe under Wine, one per call:
#
#   e2e.sh CASE STATE ZKNEW_EXE RECORDER_EXE HOLDER_EXE INSPECT_BOX_EXE OUT_DIR
#
# Each case lays out a program folder of its own below C:\Tools in the
# shared prefix of the test run (STATE, see wine-prefix), runs the real
# executable there and looks at what it left on disk.  Exit status 0 passed,
# 1 failed, 77 skipped.
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/wine/wine-lib.sh
. "$here/wine-lib.sh"
# shellcheck source=tests/wine/case-lib.sh
. "$here/case-lib.sh"

case_name=$1 state=$2 zknew=$3 recorder=$4 holder=$5 inspect_box=$6 out=$7
template="$(dirname "$zknew")/files/zktinytemplate.bas"
# shellcheck source=/dev/null # the state file of the test run
. "$state"
run=$ZKNEW_WINE_RUN
prefix=$run/prefix
mkdir -p "$out"
# A time-out's signal ends the script through its EXIT trap, which removes
# what it made.
trap 'exit 143' TERM INT HUP

# Lays out the program folder C:\Tools\$1: zknew.exe, and files\ with the
# bundled template.  Sets $dir to its Unix path and $win to its Windows path.
program_folder() {
  dir="$prefix/drive_c/Tools/$1"
  [ -d "$dir" ] && find "$dir" -name counter.txt -exec chattr -i {} + 2>/dev/null
  rm -rf "$dir"
  lay_program_folder "$dir"
  win=$(windows_path "$prefix" "$dir")
}

case_counter_advances() {
  program_folder "New Programs"
  printf ' 41\r\n' >"$dir/files/counter.txt"
  run_zknew "$dir"
  expect_status 0 $? "the first run"
  expect_bytes "$dir/files/counter.txt" "20 34 32 0d 0a"
  expect_names "$dir/tempfiles" "zknewapp42.bas"
  expect_template_copy "$dir/tempfiles/zknewapp42.bas"
  # The second run finds the scratch folder and goes on counting.
  run_zknew "$dir"
  expect_status 0 $? "the second run"
  expect_bytes "$dir/files/counter.txt" "20 34 33 0d 0a"
  expect_names "$dir/tempfiles" "zknewapp42.bas zknewapp43.bas"
  expect_template_copy "$dir/tempfiles/zknewapp43.bas"
}

case_shell_open_starts_associated_program() {
  program_folder "Shell Open"
  printf ' 6\r\n' >"$dir/files/counter.txt"
  local recorder_dir="$prefix/drive_c/Tools/Recorder"
  rm -rf "$recorder_dir" && mkdir -p "$recorder_dir"
  cp "$recorder" "$recorder_dir/recorder.exe"
  local recorder_win
  recorder_win=$(windows_path "$prefix" "$recorder_dir")
  # Associations are read from HKCR only.  Other cases' runs would start the
  # recorder as well, so the association lasts only for this case.
  trap 'wine_in "$prefix" "$run" timeout 30 wine reg delete "HKCR\\.bas" /f >/dev/null 2>&1
        wine_in "$prefix" "$run" timeout 30 wine reg delete "HKCR\\zknew.test.bas" /f >/dev/null 2>&1' EXIT
  wine_in "$prefix" "$run" timeout 30 wine reg add 'HKCR\.bas' /ve /d zknew.test.bas /f >/dev/null ||
    fail "cannot register .bas"
  wine_in "$prefix" "$run" timeout 30 wine reg add 'HKCR\zknew.test.bas\shell\open\command' /ve \
    /d "\"$recorder_win\\recorder.exe\" \"%1\"" /f >/dev/null ||
    fail "cannot register the open command"
  run_zknew "$dir"
  expect_status 0 $? "the run"
  expect_template_copy "$dir/tempfiles/zknewapp7.bas"
  # The started program runs on after zknew.exe has ended.
  local expected="\"$recorder_win\\recorder.exe\" \"$win\\tempfiles\\zknewapp7.bas\""
  wait_for 'grep -qsF -- "$expected" "$recorder_dir/recorder.log"' 30 ||
    fail "the recorder was not started with the new file; its log: $(cat "$recorder_dir/recorder.log" 2>/dev/null)"
}

case_held_counter() {
  program_folder "Held Counter"
  printf ' 41\r\n' >"$dir/files/counter.txt"
  hold_counter "$win"
  run_zknew "$dir"
  expect_status 0 $? "the run while the counter file is held"
  expect_bytes "$dir/files/counter.txt" "20 34 31 0d 0a"
  expect_names "$dir/tempfiles" "zknewapp1.bas"
  expect_template_copy "$dir/tempfiles/zknewapp1.bas"
  release_counter
  # Released, the counter goes on from where it stood.
  run_zknew "$dir"
  expect_status 0 $? "the run after the release"
  expect_bytes "$dir/files/counter.txt" "20 34 32 0d 0a"
  expect_template_copy "$dir/tempfiles/zknewapp42.bas"
}

case_read_only_counter() {
  program_folder "Read Only"
  counter="$dir/files/counter.txt"  # global: the EXIT trap reads it
  printf ' 7\r\n' >"$counter"
  # As root only an immutable file refuses Wine's write open.
  if [ "$(id -u)" = 0 ]; then
    chattr +i "$counter" 2>/dev/null ||
      skip "chattr +i is not supported on the file system of $counter"
    trap 'chattr -i "$counter"' EXIT
  else
    chmod 444 "$counter"
  fi
  local round
  for round in 1 2; do
    run_zknew "$dir"
    expect_status 0 $? "run $round"
    expect_bytes "$counter" "20 37 0d 0a"
    expect_names "$dir/tempfiles" "zknewapp8.bas"
    expect_template_copy "$dir/tempfiles/zknewapp8.bas"
    rm "$dir/tempfiles/zknewapp8.bas"
  done
}

case_missing_template() {
  program_folder "No Template"
  rm "$dir/files/zktinytemplate.bas"
  printf ' 5\r\n' >"$dir/files/counter.txt"
  run_zknew "$dir"
  expect_status 0 $? "the run"
  expect_bytes "$dir/files/counter.txt" "20 36 0d 0a"
  [ -d "$dir/tempfiles" ] || fail "the scratch folder was not made"
  expect_names "$dir/tempfiles" ""
  expect_names "$dir/files" "counter.txt"
}

case_concurrent_runs() {
  local runs=16 i
  program_folder "Concurrent"
  local pids=()
  for i in $(seq $runs); do
    run_zknew "$dir" &
    pids+=($!)
  done
  for i in "${!pids[@]}"; do
    wait "${pids[$i]}"
    expect_status 0 $? "concurrent run $((i + 1))"
  done
  expect_text "$dir/files/counter.txt" " $runs"$'\r\n'
  expect_names "$dir/tempfiles" "$(for i in $(seq $runs); do echo "zknewapp$i.bas"; done | sort | tr '\n' ' ' | sed 's/ $//')"
  for i in $(seq $runs); do
    expect_template_copy "$dir/tempfiles/zknewapp$i.bas"
  done
}

# The platform guard's box, on every version the guard refuses: the three
# of the Windows 9x family report platform id 1, win31 id 0 (Win32s).  The
# box needs a display and a server started with it: the case gets the
# run's second prefix and a server of its own under Xvfb.  Every version
# must show the text above one OK button and no icon, end with 255 once the
# box is dismissed, and change nothing on disk.
case_platform_guard() {
  local tool
  for tool in Xvfb xdotool import; do
    command -v $tool >/dev/null || skip "$tool is not installed"
  done
  # Globals: the EXIT trap reads them.
  guard=$run/guard-prefix
  display_file="$out/display"
  local zknew_pid
  rm -f "$display_file" "$out"/platform-guard-*.png
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" \
    >"$out/xvfb.log" 2>&1 &
  xvfb_pid=$!
  trap 'prefix_stop "$guard" "$run"; kill $xvfb_pid 2>/dev/null; wait' EXIT
  wait_for '[ -s "$display_file" ]' 20 || fail "Xvfb did not start: $(cat "$out/xvfb.log")"
  export ZKNEW_WINE_DISPLAY=":$(head -n1 "$display_file")"
  prefix_start "$guard" "$run" || fail "the guard prefix's server did not start"

  prefix=$guard
  program_folder "Guard"
  printf ' 41\r\n' >"$dir/files/counter.txt"
  local tools=$guard/drive_c/Tools users=$guard/drive_c/users
  local version box expected before_tools before_users
  expected=$(printf '%s\n' 'box class=#32770 caption="Error"' \
    'child class=Static visible=1 icon=0 text=""' \
    'child class=Button visible=1 icon=0 text="OK"' \
    "child class=Static visible=1 icon=0 text=\"Win98 No Support\"")
  for version in win95 win98 winme win31; do
    wine_in "$guard" "$run" timeout 30 wine reg add \
      'HKCU\Software\Wine\AppDefaults\zknew.exe' /v Version /d $version /f >/dev/null ||
      fail "cannot set the Windows version"
    before_tools=$(tree_snapshot "$tools")
    before_users=$(tree_snapshot "$users")
    run_zknew "$dir" "$guard" &
    zknew_pid=$!
    local window=""
    wait_for 'window=$(DISPLAY=$ZKNEW_WINE_DISPLAY xdotool search --onlyvisible --name "^Error\$" 2>/dev/null | head -n1); [ -n "$window" ] || ! kill -0 $zknew_pid 2>/dev/null' 30
    [ -n "$window" ] || fail "no message box appeared ($version)"
    DISPLAY=$ZKNEW_WINE_DISPLAY import -window root "$out/platform-guard-$version.png" ||
      fail "no screenshot taken ($version)"
    # The box as Windows sees it: its controls, their texts, the icon's.
    box=$(cd "$run" && wine_in "$guard" "$run" timeout 30 wine "$inspect_box" Error | tr -d '\r') ||
      fail "inspect_box.exe found no single box ($version): $box"
    [ "$(sort <<<"$box")" = "$(sort <<<"$expected")" ] ||
      fail "the box ($version) is not the guard's"$'\n'"it holds:"$'\n'"$box"$'\n'"expected:"$'\n'"$expected"
    DISPLAY=$ZKNEW_WINE_DISPLAY xdotool windowfocus --sync "$window" key --clearmodifiers Return
    wait $zknew_pid
    expect_status 255 $? "the refused run ($version)"
    expect_changes "$tools" "$before_tools"
    expect_changes "$users" "$before_users"
    echo "$version: the box (\"Win98 No Support\", one OK button, no icon) shown and dismissed; status 255; nothing changed on disk; screenshot $out/platform-guard-$version.png"
  done
}

"case_$case_name"
echo "PASS: $case_name"
