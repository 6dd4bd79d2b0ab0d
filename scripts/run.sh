#!/usr/bin/env bash
# Sets up the machine, builds the panel and the simulator (nothing else) and
# runs them.
#
# Without arguments: starts the bundled Stavrel simulator on 127.0.0.1 and runs
# the panel against it as the demo user, with its own settings folders under
# build/demo (your own settings are not touched). With a display (DISPLAY or
# WAYLAND_DISPLAY set) the panel window opens: press LOGIN in the login dialog.
# Without one, or with CP_HEADLESS=1, the headless panel runs in the terminal:
# type "talk LABEL", "listen LABEL" (and "talk-off", "listen-off"), "keys",
# "press N", "quit" (or Ctrl-C) to end.
#
# With arguments: runs build/bin/controlpanel with exactly those arguments.
# Usage: bash scripts/run.sh [panel options...]
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
source scripts/build-settings.sh
JOBS=$(cp_jobs)
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only the two programs run here; scripts/test.sh builds the tests, the
# benchmarks and the rest in the same folder.
cmake --build build -j"$JOBS" --target controlpanel stavrel-sim

if [ $# -gt 0 ]; then
  exec build/bin/controlpanel "$@"
fi

DEMO=$ROOT/build/demo
mkdir -p "$DEMO/user" "$DEMO/machine" "$DEMO/data"
rm -f "$DEMO/sim.ready"
build/bin/stavrel-sim --bind 127.0.0.1 --port 0 --control-port 0 \
  --ready-file "$DEMO/sim.ready" >"$DEMO/sim.log" 2>&1 &
SIM=$!
trap 'kill $SIM 2>/dev/null || true; wait $SIM 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$DEMO/sim.ready" ] && break; sleep 0.1; done
if [ ! -s "$DEMO/sim.ready" ]; then
  echo "the simulator did not start; see $DEMO/sim.log" >&2
  exit 1
fi
echo "Stavrel simulator: $(cat "$DEMO/sim.ready" | tr '\n' ' ') (log: $DEMO/sim.log)"
PORT=$(sed -n "s/^tcp_port=//p" "$DEMO/sim.ready")
MODE=/headless
if [ "${CP_HEADLESS:-0}" != 1 ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  MODE=""
  echo "Opening the panel window (log in as demo/demo; CP_HEADLESS=1 runs it in the terminal)"
else
  echo "Headless panel (no display, or CP_HEADLESS=1)"
fi
XDG_CONFIG_HOME=$DEMO/user XDG_CONFIG_DIRS=$DEMO/machine XDG_DATA_HOME=$DEMO/data \
  build/bin/controlpanel $MODE /ip_address 127.0.0.1 /ip_port "$PORT" \
  /login_name demo /login_password demo
