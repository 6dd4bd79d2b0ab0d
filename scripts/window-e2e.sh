#!/usr/bin/env bash
# End-to-end test of the panel window in a real X server (Xvfb): starts the
# simulator and the program, logs in through the login dialog with typed
# keys, takes a screenshot and checks layout facts from it (keys per row,
# where the page's first key sits, the bottom bar), clicks a talk key with a
# synthetic pointer event and checks the request on the simulator's side,
# holds a selector hot key while another window has the keyboard
# (and, with PULSE_SERVER, the tone of a listen key on the headset sink);
# SIGTERM then ends the program with a logout.
#   bash scripts/window-e2e.sh BIN_DIR        (runs itself under xvfb-run)
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BIN=$(cd "$1" && pwd)

if [ "${CP_E2E_INNER:-0}" != 1 ]; then
  export CP_E2E_INNER=1
  exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" bash "$0" "$BIN"
fi

WORK=$(mktemp -d)
SIM=""
PANEL=""
cleanup() {
  local status=$?
  for pid in $PANEL $SIM; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$WORK"
  exit "$status"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  echo "--- simulator events" >&2; tail -n 30 "$WORK/sim.events" >&2 || true
  exit 1
}

# The demo system, with F8 (virtual key 119) as LOOPBACK's hot key.
sed 's/{ "label": 10501, "mode": "talk" }/{ "label": 10501, "mode": "talk", "hotKey": 119 }/' \
  "$HERE/../tools/stavrel-sim/demo.json" >"$WORK/demo.json"
grep -q '"hotKey": 119' "$WORK/demo.json" || fail "the demo has no LOOPBACK selector to give a hot key"
"$BIN/stavrel-sim" --bind 127.0.0.1 --port 0 --control-port 0 --ready-file "$WORK/ready" \
  --config "$WORK/demo.json" >"$WORK/sim.events" 2>"$WORK/sim.err" &
SIM=$!
for _ in $(seq 100); do [ -s "$WORK/ready" ] && break; sleep 0.1; done
PORT=$(sed -n "s/^tcp_port=//p" "$WORK/ready")
[ -n "$PORT" ] || fail "the simulator did not start"

export XDG_CONFIG_HOME=$WORK/user XDG_CONFIG_DIRS=$WORK/machine XDG_DATA_HOME=$WORK/data
if [ -n "${PULSE_SERVER:-}" ]; then
  # Play to the fixture's headset sink.
  mkdir -p "$WORK/machine/Ombry/ControlPanel/Default"
  echo 'AudioOutputDevice = string "Intercom Headset"' \
    >"$WORK/machine/Ombry/ControlPanel/Default/settings.conf"
fi
# Under the address sanitizer: libdbus's own leak (Qt's desktop integration) is known.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$HERE/../tests/ui/lsan.supp"
"$BIN/controlpanel" /ip_address 127.0.0.1 /ip_port "$PORT" >"$WORK/panel.out" 2>&1 &
PANEL=$!

# The login dialog: type the credentials and press Enter (LOGIN is the default button).
LOGIN=$(timeout 20 xdotool search --sync --onlyvisible --name "Control Panel Login" | head -n1) ||
  fail "no login dialog"
xdotool windowfocus --sync "$LOGIN"
xdotool type --delay 30 demo
xdotool key Tab
xdotool type --delay 30 demo
xdotool key Return

MAIN=$(timeout 20 xdotool search --sync --onlyvisible --name "^Teskal Control Panel$" | head -n1) ||
  fail "no panel window after the login"
sleep 1
eval "$(xdotool getwindowgeometry --shell "$MAIN")"  # X Y WIDTH HEIGHT
import -window root "$WORK/screen.png"
convert "$WORK/screen.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$WORK/panel.ppm"
[ -n "${CP_E2E_SCREENSHOT:-}" ] && cp "$WORK/screen.png" "$CP_E2E_SCREENSHOT"

# Layout facts: the demo user's keys run 4, 3 (a blank position) and 2 per row.
python3 "$HERE/window-e2e-layout.py" "$WORK/panel.ppm" 4 3 2 >"$WORK/keys" || fail "layout facts"

# LOOPBACK's hot key works while another window has the keyboard: with the
# focus on the root window, holding F8 talks and letting it go ends the talk.
ROOT=$(xwininfo -root | awk '/Window id:/ {print $4}')
xdotool windowfocus "$ROOT"
sleep 0.3
[ "$(xdotool getwindowfocus)" != "$MAIN" ] || fail "the panel window kept the keyboard focus"
xdotool keydown F8
for _ in $(seq 50); do grep -q "SELECTOR_TALK_ON label 10501" "$WORK/sim.events" && break; sleep 0.1; done
sleep 0.4
xdotool keyup F8
for _ in $(seq 50); do grep -q "SELECTOR_TALK_OFF label 10501" "$WORK/sim.events" && break; sleep 0.1; done
grep -q "SELECTOR_TALK_ON label 10501" "$WORK/sim.events" || fail "no talk request from the hot key"
grep -q "SELECTOR_TALK_OFF label 10501" "$WORK/sim.events" || fail "the hot key's release did not end the talk"

# The second key of the third row is LOOPBACK (talk): a click sends SELECTOR_TALK_ON.
TALKS=$(grep -c "SELECTOR_TALK_ON" "$WORK/sim.events")
IFS=, read -r CX CY <<<"$(sed -n 3p "$WORK/keys" | cut -d' ' -f2)"
xdotool mousemove --sync $((X + CX)) $((Y + CY)) click 1
for _ in $(seq 50); do
  [ "$(grep -c "SELECTOR_TALK_ON" "$WORK/sim.events")" -gt "$TALKS" ] && break
  sleep 0.1
done
[ "$(grep -c "SELECTOR_TALK_ON" "$WORK/sim.events")" -gt "$TALKS" ] || fail "no talk request after the click"

# With the PulseAudio fixture (PULSE_SERVER): the first key of the third row
# is TONE 1K (listen); a click brings the 1 kHz tone to the headset sink.
if [ -n "${PULSE_SERVER:-}" ] && command -v parec >/dev/null; then
  IFS=, read -r TX TY <<<"$(sed -n 3p "$WORK/keys" | cut -d' ' -f1)"
  xdotool mousemove --sync $((X + TX)) $((Y + TY)) click 1
  for _ in $(seq 50); do grep -q "SELECTOR_LISTEN_ON label 10500" "$WORK/sim.events" && break; sleep 0.1; done
  sleep 1
  timeout 2 parec -d headset.monitor --format=s16le --rate=16000 --channels=1 --raw \
    >"$WORK/headset.raw" 2>/dev/null || true
  python3 - "$WORK/headset.raw" <<'PY' || { tail -n 40 "$WORK/panel.out" >&2; fail "no tone on the headset sink"; }
import math, struct, sys
data = open(sys.argv[1], "rb").read()
samples = struct.unpack("<%dh" % (len(data) // 2), data[: len(data) // 2 * 2])
tail = samples[len(samples) // 2:]
rms = math.sqrt(sum(s * s for s in tail) / max(1, len(tail)))
print("headset rms", round(rms))
sys.exit(0 if rms > 300 else 1)
PY
fi

# SIGTERM ends the program as closing the window does: logged out, exit code 0.
kill -TERM "$PANEL"
CODE=0
wait "$PANEL" || CODE=$?
PANEL=""
[ "$CODE" = 0 ] || { tail -n 60 "$WORK/panel.out" >&2; fail "the program ended with $CODE after SIGTERM"; }
for _ in $(seq 30); do grep -q "closed by the panel" "$WORK/sim.events" && break; sleep 0.1; done
grep -q "closed by the panel" "$WORK/sim.events" || fail "no logout after SIGTERM"
echo "window end-to-end: passed"
