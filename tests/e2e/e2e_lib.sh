# shellcheck shell=bash
# Helpers to run the Windows programs under Wine on a private virtual display and
# drive them with gui_driver.exe. Sourced by tests/e2e/run_e2e.sh and
# scripts/run-demo.sh.
#
#   e2e_own_mounts "$0" "$@"     as root, the case again in a mount namespace of
#                                its own (its prefix an overlay: see e2e_setup)
#   e2e_setup BUILD_DIR NAME     a Wine prefix of the case's own, from one booted
#                                once per build folder; own Xvfb unless
#                                E2E_USE_DISPLAY=1; clean-up on exit
#   e2e_cdrom on|off             D: as a CD-ROM drive letter for the real device calls
#                                (off also takes away the letters mapped below)
#   e2e_map_cdrom L DIR [DEVICE] letter L: as a CD-ROM drive over DIR, its device
#                                calls going to the unix file DEVICE (docs/wine.md)
#   e2e_unmap_cdrom L...         take those letters away again
#   e2e_hold_session [COMMANDS]  run driver commands, then keep the Wine session
#                                (and its mount manager) up
#   e2e_start EXE [VAR=VALUE...] start a program in the background
#   e2e_drive COMMANDS...        run gui_driver.exe, taking the screenshots it asks for
#   e2e_wait_exit CODE SECONDS   the program ends with that exit code
#   e2e_winpath PATH             the Windows (Z:) form of a Unix path
#   e2e_set_dpi N                the DPI (LogPixels) of the programs started next
#   e2e_plant_dlls EXE           a copy of EXE in a download folder beside a stand-in
#                                for each DLL it imports outside the KnownDLLs, and
#                                the overrides that make Wine prefer them
#   e2e_expect_no_planted_dll_ran  no stand-in's DllMain has run
#
# Everything started here is stopped by its process id; the Wine server of the
# prefix is stopped with `wineserver -k` and the prefix set.

# The Wine loader the build found (CTest and scripts/run-demo.sh pass it in), else
# where Debian's wine64 package puts it; its server lives beside it.
WINE=${WINE:-/usr/lib/wine/wine64}
WINESERVER=${WINESERVER:-$(dirname "$WINE")/wineserver}

E2E_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_XVFB_PID=
E2E_APP_PID=
E2E_DRIVER_PID=
E2E_HOLD_PID=
E2E_COPIED_PREFIX=

e2e_log() { printf '[e2e %s] %s\n' "$E2E_NAME" "$*" >&2; }

e2e_fail() {
  e2e_log "FAIL: $*"
  exit 1
}

e2e_winpath() {
  local path
  path=$(realpath -m "$1")
  printf 'Z:%s' "${path//\//\\}"
}

e2e_cleanup() {
  local rc=$?
  set +e
  for pid in $E2E_DRIVER_PID $E2E_APP_PID $E2E_HOLD_PID; do
    if kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null; fi
  done
  if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then
    WINEPREFIX=$WINEPREFIX "$WINESERVER" -k 2>/dev/null
    WINEPREFIX=$WINEPREFIX "$WINESERVER" -w 2>/dev/null
  fi
  for pid in $E2E_DRIVER_PID $E2E_APP_PID $E2E_HOLD_PID; do wait "$pid" 2>/dev/null; done
  if [ -n "$E2E_XVFB_PID" ] && kill -0 "$E2E_XVFB_PID" 2>/dev/null; then
    kill "$E2E_XVFB_PID"
    wait "$E2E_XVFB_PID" 2>/dev/null
  fi
  # A copy is the size of a Windows installation: it goes (an overlay's changes stay).
  if [ -n "$E2E_COPIED_PREFIX" ]; then rm -rf "$E2E_COPIED_PREFIX"; fi
  exit "$rc"
}

e2e_start_xvfb() {
  rm -f "$E2E_RUN/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$E2E_RUN/display" \
    >"$E2E_RUN/xvfb.log" 2>&1 &
  E2E_XVFB_PID=$!
  local i
  for ((i = 0; i < 100; i++)); do
    if [ -s "$E2E_RUN/display" ]; then
      DISPLAY=":$(head -n1 "$E2E_RUN/display")"
      export DISPLAY
      e2e_log "Xvfb on $DISPLAY (pid $E2E_XVFB_PID)"
      return 0
    fi
    kill -0 "$E2E_XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  cat "$E2E_RUN/xvfb.log" >&2
  e2e_fail "Xvfb did not start"
}

# The prefix every case starts from, booted once per build folder and never run in
# itself: each case runs in a prefix of its own made from it (e2e_case_prefix).
e2e_prefix() {
  if [ -f "$WINEPREFIX/.e2e-ready" ]; then return 0; fi
  e2e_log "creating the Wine prefix $WINEPREFIX"
  rm -rf "$WINEPREFIX"
  "$WINE" wineboot --init >"$E2E_RUN/wineboot.log" 2>&1 || {
    cat "$E2E_RUN/wineboot.log" >&2
    e2e_fail "wineboot failed"
  }
  # No window manager: Wine draws its own frames (unmanaged windows show at once).
  printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\n"Decorated"="N"\n"Managed"="N"\n' \
    >"$WINEPREFIX/drive_c/x11.reg"
  "$WINE" reg import 'C:\x11.reg' >>"$E2E_RUN/wineboot.log" 2>&1 || e2e_fail "reg import failed"
  # Its server ends and writes the registry before any case copies it.
  "$WINESERVER" -w
  touch "$WINEPREFIX/.e2e-ready"
}

# e2e_own_mounts "$0" "$@": as root, runs the calling case script again in a mount
# namespace of its own, where its prefix is the shared one overlaid with the case's
# changes: no copy, and the cases run side by side, each with its own prefix, Wine
# server and display. Elsewhere each case copies the shared prefix.
e2e_own_mounts() {
  if [ "$(id -u)" = 0 ] && [ -z "${E2E_OWN_MOUNTS:-}" ]; then
    exec unshare --mount --propagation private env E2E_OWN_MOUNTS=1 bash "$@"
  fi
}

# The case's own prefix, $E2E_RUN/prefix, from the shared one.
e2e_case_prefix() {
  local shared=$1
  export WINEPREFIX=$E2E_RUN/prefix
  mkdir -p "$WINEPREFIX"
  if [ "${E2E_OWN_MOUNTS:-}" = 1 ]; then
    mkdir -p "$E2E_RUN/prefix-changes/upper" "$E2E_RUN/prefix-changes/work"
    mount -t overlay e2e-wineprefix \
      -o "lowerdir=$shared,upperdir=$E2E_RUN/prefix-changes/upper,workdir=$E2E_RUN/prefix-changes/work" \
      "$WINEPREFIX" || e2e_fail "cannot overlay the Wine prefix"
  else
    cp -a "$shared/." "$WINEPREFIX/" || e2e_fail "cannot copy the Wine prefix"
    E2E_COPIED_PREFIX=$WINEPREFIX
  fi
}

e2e_setup() {
  local build=$1
  E2E_NAME=$2
  E2E_BUILD=$(realpath "$build")
  E2E_DIR=$E2E_BUILD/e2e
  E2E_RUN=$E2E_DIR/run/$E2E_NAME
  E2E_SHOTS=$E2E_DIR/screenshots
  rm -rf "$E2E_RUN"
  mkdir -p "$E2E_RUN" "$E2E_SHOTS"
  rm -f "$E2E_SHOTS/$E2E_NAME"-*.png

  export WINEARCH=win64 WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  trap e2e_cleanup EXIT
  trap 'exit 130' INT TERM

  # The shared prefix is made by the first case that needs it; the others wait.
  exec 9>"$E2E_DIR/wine.lock"
  flock -w 900 9 || e2e_fail "the Wine prefix stayed busy"
  WINEPREFIX=$E2E_DIR/wineprefix e2e_prefix
  flock -u 9
  exec 9>&-
  e2e_case_prefix "$E2E_DIR/wineprefix"

  if [ "${E2E_USE_DISPLAY:-0}" = 1 ] && [ -n "${DISPLAY:-}" ]; then
    e2e_log "using the display $DISPLAY"
  else
    e2e_start_xvfb
  fi
}

# The display scale Wine gives the programs started from now on: LogPixels in
# HKCU\Control Panel\Desktop (96 is 100 %, 144 is 150 %, 192 is 200 %), which a
# session reads when it starts.
e2e_set_dpi() {
  "$WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f \
    >/dev/null 2>&1 || e2e_fail "cannot set LogPixels to $1"
  "$WINESERVER" -w 2>/dev/null || true
  e2e_log "DPI $1"
}

# D: as a CD-ROM drive letter backed by an empty folder. Wine's mount manager
# reads the drive types when its server starts, so the server is restarted.
e2e_cdrom() {
  if [ "$1" = on ]; then
    mkdir -p "$E2E_DIR/cdrom"
    e2e_map_cdrom d "$E2E_DIR/cdrom"
  else
    e2e_unmap_cdrom d e
  fi
  "$WINESERVER" -k 2>/dev/null || true
  "$WINESERVER" -w 2>/dev/null || true
}

# The steps a Linux user takes (docs/wine.md), after the
# prefix exists: the letter's folder, its device link (two colons), its type.
e2e_map_cdrom() {
  local letter=$1 dir=$2 device=${3:-}
  ln -sfn "$dir" "$WINEPREFIX/dosdevices/$letter:"
  if [ -n "$device" ]; then
    ln -sfn "$device" "$WINEPREFIX/dosdevices/$letter::"
  else
    rm -f "$WINEPREFIX/dosdevices/$letter::"
  fi
  # A server that is still ending from the case before can refuse the first try.
  local try
  for try in 1 2 3; do
    if "$WINE" reg add 'HKLM\Software\Wine\Drives' /v "$letter:" /t REG_SZ /d cdrom /f \
      >/dev/null 2>&1; then
      return 0
    fi
    e2e_log "marking $letter: as a CD-ROM failed (try $try); waiting for the server"
    "$WINESERVER" -w 2>/dev/null || true
    sleep 1
  done
  e2e_fail "cannot mark $letter: as a CD-ROM"
}

e2e_unmap_cdrom() {
  local letter
  for letter in "$@"; do
    rm -f "$WINEPREFIX/dosdevices/$letter:" "$WINEPREFIX/dosdevices/$letter::"
    if grep -qi "^\"$letter:\"=\"cdrom\"" "$WINEPREFIX/system.reg" 2>/dev/null; then
      "$WINE" reg delete 'HKLM\Software\Wine\Drives' /v "$letter:" /f >/dev/null 2>&1 ||
        e2e_fail "cannot unmark $letter:"
    fi
  done
}

# A Wine session ends as soon as its last program does, and a new one reports
# every letter as a fixed disk until its mount manager is up. The driver runs
# COMMANDS (such as "cdrom e 20000") and then idles, keeping the session for the
# program started next. Its output goes to a file: a process that starts the
# Wine server passes its output on to it, which would hold a pipe open.
e2e_hold_session() {
  local log=$E2E_RUN/hold.log i
  "$WINE" "$GUI_DRIVER_EXE" "$@" sleep 3600000 >"$log" 2>&1 &
  E2E_HOLD_PID=$!
  for ((i = 0; i < 600; i++)); do
    if grep -q '^> sleep' "$log"; then return 0; fi
    kill -0 "$E2E_HOLD_PID" 2>/dev/null || break
    sleep 0.1
  done
  tr -d '\r' <"$log" >&2
  e2e_fail "the session was not ready"
}

e2e_start() {
  local exe=$1
  shift
  [ -f "$exe" ] || e2e_fail "no program $exe"
  env "$@" "$WINE" "$exe" >"$E2E_RUN/app.log" 2>&1 &
  E2E_APP_PID=$!
  e2e_log "started $(basename "$exe") (pid $E2E_APP_PID) $*"
}

e2e_screenshot() {
  local name=$1 x=$2 y=$3 w=$4 h=$5
  local out=$E2E_SHOTS/$E2E_NAME-$name.png
  { import -display "$DISPLAY" -window root "$E2E_RUN/screen.png" &&
    convert "$E2E_RUN/screen.png" -crop "${w}x${h}+${x}+${y}" +repage "$out"; } ||
    e2e_fail "screenshot $name failed"
  e2e_log "screenshot $out"
}

# Runs the driver; it prints one line per step and asks for screenshots with
# "SHOT NAME X Y W H", then waits for NAME.done.
e2e_drive() {
  [ -f "$GUI_DRIVER_EXE" ] || e2e_fail "no driver $GUI_DRIVER_EXE"
  local fifo=$E2E_RUN/driver.fifo line rc
  rm -f "$fifo"
  mkfifo "$fifo"
  "$WINE" "$GUI_DRIVER_EXE" --shots "$(e2e_winpath "$E2E_RUN")" "$@" >"$fifo" 2>&1 &
  E2E_DRIVER_PID=$!
  while IFS= read -r line; do
    line=${line%$'\r'}
    printf '  driver: %s\n' "$line" >&2
    if [[ $line == SHOT\ * ]]; then
      read -r _ name x y w h <<<"$line"
      e2e_screenshot "$name" "$x" "$y" "$w" "$h"
      touch "$E2E_RUN/$name.done"
    fi
  done <"$fifo"
  # Under set -e a failing `wait` would end the script before it says why.
  rc=0
  wait "$E2E_DRIVER_PID" || rc=$?
  E2E_DRIVER_PID=
  [ "$rc" = 0 ] || e2e_fail "the driver failed (exit code $rc)"
}

e2e_wait_exit() {
  local expected=$1 seconds=$2 i rc
  for ((i = 0; i < seconds * 10; i++)); do
    kill -0 "$E2E_APP_PID" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$E2E_APP_PID" 2>/dev/null; then e2e_fail "the program did not end within ${seconds}s"; fi
  set +e
  wait "$E2E_APP_PID"
  rc=$?
  set -e
  E2E_APP_PID=
  [ "$rc" = "$expected" ] || e2e_fail "the program ended with exit code $rc, expected $expected"
  e2e_log "the program ended with exit code $rc"
}

# A copy of the program in a folder of its own, as a user's download folder holds it,
# with a planted stand-in (tests/e2e/make_standin_dlls.py, built with MINGW_CC) for
# every DLL it imports that is not one of the KnownDLLs: Windows looks for those in
# the program's folder first unless the manifest pins them. Sets E2E_PLANTED_EXE,
# E2E_PLANTED (the DLLs planted) and E2E_PLANTED_OVERRIDES: WINEDLLOVERRIDES that
# make Wine prefer a DLL found beside the program to its own, as Windows would.
# shellcheck disable=SC2034 # read by the scripts that source this file
e2e_plant_dlls() {
  local exe=$1 folder=$E2E_RUN/download planted names
  rm -rf "$folder"
  mkdir -p "$folder"
  cp "$exe" "$folder/"
  E2E_PLANTED_EXE=$folder/$(basename "$exe")
  planted=$(python3 "$E2E_LIB_DIR/make_standin_dlls.py" "${MINGW_CC:?}" "$exe" "$folder") ||
    e2e_fail "cannot build the stand-in DLLs"
  E2E_PLANTED=$(printf '%s' "$planted" | tr '\n' ' ')
  names=$(printf '%s' "$planted" | sed 's/\.dll$//' | paste -sd, -)
  E2E_PLANTED_OVERRIDES=$WINEDLLOVERRIDES
  if [ -n "$names" ]; then E2E_PLANTED_OVERRIDES="$names=n,b;$WINEDLLOVERRIDES"; fi
  e2e_log "planted beside $(basename "$exe"): ${E2E_PLANTED:-nothing, it imports KnownDLLs alone}"
}

# Each stand-in's DllMain leaves NAME.dll.loaded beside it.
e2e_expect_no_planted_dll_ran() {
  local ran
  ran=$(find "$E2E_RUN/download" -name '*.loaded' -printf '%f ' | sed 's/\.loaded//g')
  [ -z "$ran" ] || e2e_fail "the program ran code from its own folder: $ran"
}
