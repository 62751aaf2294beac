#!/usr/bin/env bash
# End-to-end cases of zknew.exe under Wine, one per call:
#
#   e2e.sh CASE STATE ZKNEW_EXE TOOLS OUT_DIR     (see run_wine_case)
#
# Each case lays out a program folder of its own below C:\Tools\CASE_ID
# (see run_wine_case) in the shared prefix of the test run, runs the real
# executable there and looks at what it left on disk.  The shared prefix,
# fresh as a user's, has no ".bas" association: ShellExecuteA refuses every
# open request (31), so every run there ends with exit status 1, its new
# file made or not.  The case of the shell open has a prefix of its own
# with an association, the platform guard the run's prefix for a display.
# shellcheck source=tests/wine/case-lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/case-lib.sh"

# The counter advances from run to run, and the second run finds the
# scratch folder.  zknew.exe ignores its command line, --help too.
case_counter_advances() {
  make_program_folder "$prefix/drive_c/Tools/$case_id/New Programs" ' 41\r\n'
  run_zknew 1 "$dir"
  expect_bytes "$dir/files/counter.txt" "20 34 32 0d 0a"
  expect_names "$dir/tempfiles" zknewapp42.bas
  expect_template_copy "$dir/tempfiles/zknewapp42.bas"
  run_arguments=(--help)
  run_zknew 1 "$dir"
  expect_bytes "$dir/files/counter.txt" "20 34 33 0d 0a"
  expect_names "$dir/tempfiles" zknewapp42.bas zknewapp43.bas
  expect_template_copy "$dir/tempfiles/zknewapp43.bas"
}

# With an association for ".bas" the open request is accepted: the run
# ends with 0, and the associated program gets the new file's path.
case_shell_open_starts_associated_program() {
  start_case_prefix
  make_program_folder "$test/Shell Open" ' 6\r\n'
  run_zknew 0 "$dir"
  expect_template_copy "$dir/tempfiles/zknewapp7.bas"
  expect_recorder_started "$win\\tempfiles\\zknewapp7.bas"
}

# A counter file that another Windows program holds throughout is tried
# again for 2 s, then not read and not rewritten: the run is number 1 and
# the count stays.  Released, the counter goes on from where it stood.
case_held_counter() {
  make_program_folder "$prefix/drive_c/Tools/$case_id/Held Counter" ' 41\r\n'
  hold_counter
  local start
  start=$EPOCHREALTIME
  run_zknew 1 "$dir"
  echo "the run while the counter file was held ended after $(seconds_since "$start") s"
  expect_bytes "$dir/files/counter.txt" "20 34 31 0d 0a"
  expect_names "$dir/tempfiles" zknewapp1.bas
  expect_template_copy "$dir/tempfiles/zknewapp1.bas"
  release_counter
  run_zknew 1 "$dir"
  expect_bytes "$dir/files/counter.txt" "20 34 32 0d 0a"
  expect_template_copy "$dir/tempfiles/zknewapp42.bas"
}

# A counter file that cannot be written gives every run the same number.
case_read_only_counter() {
  make_program_folder "$prefix/drive_c/Tools/$case_id/Read Only" ' 7\r\n'
  make_counter_read_only
  local _
  for _ in 1 2; do
    run_zknew 1 "$dir"
    expect_bytes "$counter" "20 37 0d 0a"
    expect_names "$dir/tempfiles" zknewapp8.bas
    expect_template_copy "$dir/tempfiles/zknewapp8.bas"
    rm "$dir/tempfiles/zknewapp8.bas"
  done
}

# Without a template the counter advances, and no new file appears.
case_missing_template() {
  make_program_folder "$prefix/drive_c/Tools/$case_id/No Template" ' 5\r\n'
  rm "$dir/files/zktinytemplate.bas"
  run_zknew 1 "$dir"
  expect_bytes "$dir/files/counter.txt" "20 36 0d 0a"
  [[ -d $dir/tempfiles ]] || fail "the scratch folder was not made"
  expect_names "$dir/tempfiles"
  expect_names "$dir/files" counter.txt
}

# Runs at the same time each get their own number.
case_concurrent_runs() {
  local runs=16 i
  make_program_folder "$prefix/drive_c/Tools/$case_id/Concurrent"
  local pids=()
  for ((i = 1; i <= runs; i++)); do
    start_job run_zknew 1 "$dir"
    pids+=($!)
  done
  for i in "${!pids[@]}"; do
    expect_job 0 "concurrent run $((i + 1))" "${pids[$i]}"
  done
  expect_text "$dir/files/counter.txt" " $runs"$'\r\n'
  local names=()
  for ((i = 1; i <= runs; i++)); do names+=("zknewapp$i.bas"); done
  expect_names "$dir/tempfiles" "${names[@]}"
  for ((i = 1; i <= runs; i++)); do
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
  require_tools Xvfb xdotool import
  # Globals: the exit command reads them.
  guard=$run/guard-prefix
  local display_file="$out/display"
  rm -f "$display_file" "$out"/platform-guard-*.png "$out"/wine-*.log
  # -noreset: by default an X server resets when its last client leaves,
  # and drops every client then still in its connection setup.  Until
  # Wine's desktop process holds its connection, the only clients are the
  # searches for the box, each of which comes and goes: the desktop
  # process, dropped so, has no display driver, and the box fails at once.
  # -nolisten unix: the server listens on its abstract socket alone, which
  # Linux clients try first; a socket in the file system would need
  # /tmp/.X11-unix, which the server makes where the machine has none
  # and which stays.  -displayfd takes the first display number that no
  # other server's abstract socket holds.  The X server and its clients run
  # in the run's home, as Wine does.
  own_home "$run/home"
  env "${home_env[@]}" Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -nolisten unix \
    -noreset 3>"$display_file" >"$out/xvfb.log" 2>&1 &
  # shellcheck disable=SC2034 # read by the exit command
  xvfb_pid=$!
  at_exit 'prefix_stop "$guard" "$run"; kill $xvfb_pid 2>/dev/null; wait'
  wait_for '[[ -s $display_file ]]' 20 || fail "Xvfb did not start: $(cat "$out/xvfb.log")"
  ZKNEW_WINE_DISPLAY=":$(head -n1 "$display_file")"
  export ZKNEW_WINE_DISPLAY
  prefix_start "$guard" "$run" || fail "the guard prefix's server did not start"

  prefix=$guard
  make_program_folder "$guard/drive_c/Tools/Guard" ' 41\r\n'
  local guard_tools=$guard/drive_c/Tools users=$guard/drive_c/users
  local version box expected before_tools before_users runner window
  expected=$(printf '%s\n' 'box class=#32770 caption="Error"' \
    'child class=Static visible=1 icon=0 text=""' \
    'child class=Button visible=1 icon=0 text="OK"' \
    "child class=Static visible=1 icon=0 text=\"Win98 No Support\"")
  for version in win95 win98 winme win31; do
    in_prefix "$guard" timeout 30 wine reg add \
      'HKCU\Software\Wine\AppDefaults\zknew.exe' /v Version /d $version /f >/dev/null ||
      fail "cannot set the Windows version"
    before_tools=$(tree_snapshot "$guard_tools")
    before_users=$(tree_snapshot "$users")
    # Wine's errors, which say why a box did not show, go to a file.
    ZKNEW_WINE_DEBUG=-all,err+all run_log=$out/wine-$version.log \
      start_job run_zknew 255 "$dir" "$guard"
    runner=$!
    window=""
    await_job "$runner" "the refused run ($version)" \
      'window=$(env "${home_env[@]}" DISPLAY=$ZKNEW_WINE_DISPLAY xdotool search --onlyvisible --name "^Error\$" 2>/dev/null | head -n1); [[ -n $window ]]' \
      30 "no message box appeared ($version); Wine's errors: $out/wine-$version.log"
    env "${home_env[@]}" DISPLAY="$ZKNEW_WINE_DISPLAY" import -window root "$out/platform-guard-$version.png" ||
      fail "no screenshot taken ($version)"
    # The box as Windows sees it: its controls, their texts, the icon's.
    box=$(in_prefix "$guard" timeout 30 wine "$inspect_box" Error | tr -d '\r') ||
      fail "inspect_box.exe found no single box ($version): $box"
    [[ $(sort <<<"$box") == "$(sort <<<"$expected")" ]] ||
      fail "the box ($version) is not the guard's"$'\n'"it holds:"$'\n'"$box"$'\n'"expected:"$'\n'"$expected"
    env "${home_env[@]}" DISPLAY="$ZKNEW_WINE_DISPLAY" xdotool windowfocus --sync "$window" key --clearmodifiers Return
    expect_job 0 "the refused run ($version)" "$runner"
    expect_changes "$guard_tools" "$before_tools"
    expect_changes "$users" "$before_users"
    echo "$version: the box (\"Win98 No Support\", one OK button, no icon) shown and dismissed; status 255; nothing changed on disk; screenshot $out/platform-guard-$version.png"
  done
}

run_wine_case "$@"
