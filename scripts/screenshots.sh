#!/usr/bin/env bash
# Draws the panel window in the Modern and the Classic look, logged in to the
# bundled simulator as the demo user, into docs/screenshots/, and every
# dialog in its desktop and its hardware-model layout into
# docs/screenshots/dialogs/ (drawn by the window's tests, which save what
# they show when CP_UI_SCREENSHOT_DIR is set). The windows are shown on a
# virtual X display (Xvfb, packages xvfb and xauth) as on a desktop; without
# Xvfb they are drawn offscreen.
# Usage: bash scripts/screenshots.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
OUT=docs/screenshots
mkdir -p "$OUT"
WORK=$(mktemp -d)
trap 'kill $SIM 2>/dev/null || true; wait $SIM 2>/dev/null || true; rm -rf "$WORK"' EXIT
"$BUILD/bin/stavrel-sim" --bind 127.0.0.1 --port 0 --ready-file "$WORK/ready" >"$WORK/sim.log" 2>&1 &
SIM=$!
for _ in $(seq 100); do [ -s "$WORK/ready" ] && break; sleep 0.1; done
PORT=$(sed -n "s/^tcp_port=//p" "$WORK/ready")
[ -n "$PORT" ] || { echo "the simulator did not start" >&2; cat "$WORK/sim.log" >&2; exit 1; }
shoot() {
  if command -v xvfb-run >/dev/null; then
    # On a session bus of its own, as on a desktop (see window-e2e.sh).
    QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
      dbus-run-session -- "$@"
  else
    QT_QPA_PLATFORM=offscreen "$@"
  fi
}
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$WORK/run}
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
shoot "$BUILD/bin/panel-screenshot" "$PORT" Modern "$OUT/panel-modern.png"
shoot "$BUILD/bin/panel-screenshot" "$PORT" Classic "$OUT/panel-classic.png"
echo "written: $OUT/panel-modern.png $OUT/panel-classic.png"
DIALOGS='AboutBox*:AssignmentWindow*:ConfigurationDialog*:DialPad*:StatisticsWindow*:UpdateDialog*:UpdateWindow*:TouchLogin*:DesktopLogin*'
mkdir -p "$OUT/dialogs"
CP_UI_SCREENSHOT_DIR="$PWD/$OUT/dialogs" shoot "$BUILD/bin/ui_tests" --gtest_filter="$DIALOGS" \
  >"$WORK/dialogs.log" 2>&1 || { tail -40 "$WORK/dialogs.log" >&2; exit 1; }
echo "written: $(cd "$OUT/dialogs" && ls *.png | tr '\n' ' ')"
