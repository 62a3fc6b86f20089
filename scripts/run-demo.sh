#!/usr/bin/env bash
# The demo: updater-sim.exe, the real Windows dialog over simulated drives (an
# ordinary DVD writer at D: and a VORN KR-52T7Q-X at E: that needs the update),
# run under Wine. It builds nothing: build the win64 preset first (the README's
# first command does).
#
# With $DISPLAY set, the dialog opens there and you play the user: pick
# "1 : VORN ...", press START and watch the drive being flashed.
# Without a display, a private virtual display is used and our GUI driver plays
# the user through a whole update, taking screenshots before, midway and at the
# success box; the first, at 100 % (96 DPI), becomes the README's picture of the
# dialog, docs/dialog.png.
#
#   UPDATER_SIM_SCENARIO=prepare-fails bash scripts/run-demo.sh   another scenario
#   UPDATER_BUILD_DIR=...                                        another build folder
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${UPDATER_BUILD_DIR:-$ROOT/build/win64}
export UPDATER_EXE=$BUILD/app/updater.exe
export UPDATER_SIM_EXE=$BUILD/demo/updater-sim.exe
export GUI_DRIVER_EXE=$BUILD/tests/e2e/gui_driver.exe
for f in "$UPDATER_SIM_EXE" "$GUI_DRIVER_EXE"; do
  if [ ! -f "$f" ]; then
    echo "missing $f: build first with" >&2
    echo "  cmake --preset win64 && cmake --build --preset win64 -j2" >&2
    exit 1
  fi
done
# The Wine loader the build found.
WINE=$(sed -n 's/^UPDATER_WINE64:[A-Z]*=//p' "$BUILD/CMakeCache.txt" 2>/dev/null || true)
case "$WINE" in "" | *-NOTFOUND) unset WINE ;; esac
# shellcheck source=tests/e2e/e2e_lib.sh
source "$ROOT/tests/e2e/e2e_lib.sh"

SCENARIO=${UPDATER_SIM_SCENARIO:-default}

if [ -n "${DISPLAY:-}" ]; then
  E2E_USE_DISPLAY=1 e2e_setup "$BUILD" demo
  e2e_start "$UPDATER_SIM_EXE" UPDATER_SIM_SCENARIO="$SCENARIO"
  echo "The updater is open on $DISPLAY (scenario $SCENARIO)."
  echo "Select \"1 : VORN    KR-52T7Q-X      D110\", press START and watch the bar;"
  echo "the program closes itself after the success box. EXIT ends it at any idle time."
  set +e
  wait "$E2E_APP_PID"
  rc=$?
  set -e
  E2E_APP_PID=
  echo "updater-sim.exe ended with exit code $rc"
  exit "$rc"
fi

if [ "$SCENARIO" != default ]; then
  echo "The played demo runs the default scenario; set DISPLAY to drive $SCENARIO yourself." >&2
  exit 2
fi

e2e_setup "$BUILD" demo
e2e_start "$UPDATER_SIM_EXE"
e2e_drive dialog 20000 entries 2 entry 1 "1 : VORN    KR-52T7Q-X      D110" \
  select 1 shot 1-before click start wait-buttons off 2000 wait-pos 40 60 120000 \
  shot 2-midway watch-progress OK 120000 \
  box OK "FW Updating Completed Sucessfully" owned 5000 shot 3-success ok exit 0 15000
e2e_wait_exit 0 10
# The same pixels give the same file: no time or other ancillary chunks.
mkdir -p "$ROOT/docs"
convert "$E2E_SHOTS/demo-1-before.png" -strip -define png:exclude-chunks=date,time \
  "$ROOT/docs/dialog.png"
echo
echo "The demo flashed the simulated KR-52T7Q-X and updater-sim.exe ended with exit code 0."
echo "Screenshots of the dialog:"
for shot in "$E2E_SHOTS"/demo-*.png; do echo "  $shot"; done
echo "The picture in the README: $ROOT/docs/dialog.png"
