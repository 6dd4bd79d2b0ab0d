#!/usr/bin/env bash
# End-to-end test of the panel window in a real X server (Xvfb): starts the
# simulator and the program, logs in through the login dialog with typed
# keys, takes a screenshot and checks layout facts from it (keys per row,
# where the page's first key sits, the bottom bar), clicks a talk key with a
# synthetic pointer event and checks the request on the simulator's side,
# checks which hot keys are taken from another program's window (a bare
# letter stays that window's text, a function key reaches the panel), checks
# that indications from the simulator's control port are drawn without any
# input (and, with PULSE_SERVER, the tone of a listen key on the headset
# sink); SIGTERM then ends the program with a logout. First, a start without
# a server configured must show the configuration dialog.
# Programs: xvfb-run (xvfb), dbus-run-session (dbus-daemon), xdotool, xev and xwininfo (x11-utils), import,
# convert and compare (imagemagick), python3.
#   bash scripts/window-e2e.sh BIN_DIR        (runs itself under xvfb-run)
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BIN=$(cd "$1" && pwd)

# A desktop session has a session bus; without one Qt's accessibility bridge
# would try to start one through the X display and can wait its whole D-Bus
# time-out (25 s) at the first text field. The test runs on a private bus.
if [ "${CP_E2E_INNER:-0}" != 1 ]; then
  export CP_E2E_INNER=1
  exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" dbus-run-session -- bash "$0" "$BIN"
fi

WORK=$(mktemp -d)
SIM=""
PANEL=""
XEV=""
cleanup() {
  local status=$?
  for pid in $XEV $PANEL $SIM; do
    kill "$pid" 2>/dev/null || true
    # A program that does not end within 10 s is killed (and was reported).
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$WORK"
  exit "$status"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  echo "--- simulator events" >&2; tail -n 30 "$WORK/sim.events" >&2 || true
  for out in fresh panel; do
    [ -s "$WORK/$out.out" ] && { echo "--- program ($out.out)" >&2; tail -n 40 "$WORK/$out.out" >&2; }
  done
  ps -o pid,stat,etime,args --ppid $$ >&2 || true
  exit 1
}

# The demo system, with F8 (virtual key 119) as LOOPBACK's hot key and a bare
# Q (81) as ALL CREW's (a momentary talk key).
sed -e 's/{ "label": 10501, "mode": "talk" }/{ "label": 10501, "mode": "talk", "hotKey": 119 }/' \
  -e 's/{ "label": 10150, "mode": "talk", "momentary": true }/{ "label": 10150, "mode": "talk", "momentary": true, "hotKey": 81 }/' \
  "$HERE/../tools/stavrel-sim/demo.json" >"$WORK/demo.json"
grep -q '"hotKey": 119' "$WORK/demo.json" || fail "the demo has no LOOPBACK selector to give a hot key"
grep -q '"hotKey": 81' "$WORK/demo.json" || fail "the demo has no ALL CREW selector to give a hot key"
"$BIN/stavrel-sim" --bind 127.0.0.1 --port 0 --control-port 0 --ready-file "$WORK/ready" \
  --config "$WORK/demo.json" >"$WORK/sim.events" 2>"$WORK/sim.err" &
SIM=$!
for _ in $(seq 100); do [ -s "$WORK/ready" ] && break; sleep 0.1; done
PORT=$(sed -n "s/^tcp_port=//p" "$WORK/ready")
CONTROL=$(sed -n "s/^control_port=//p" "$WORK/ready")
[ -n "$PORT" ] && [ -n "$CONTROL" ] || fail "the simulator did not start"

# One command on the simulator's control port; true when it answers OK.
simctl() {
  local line
  exec 3<>"/dev/tcp/127.0.0.1/$CONTROL" || return 1
  printf '%s\n' "$1" >&3
  while IFS= read -r -t 5 line <&3; do
    case $line in
      OK*) exec 3<&-; return 0 ;;
      ERROR*) echo "simulator: $line" >&2; exec 3<&-; return 1 ;;
    esac
  done
  exec 3<&-
  return 1
}
# The panel window alone, from a screenshot of the screen.
shot() {
  import -window root "$WORK/shot-full.png"
  convert "$WORK/shot-full.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$1"
}
# Number of pixels in which two pictures differ.
pixels_differing() {
  { compare -metric AE "$1" "$2" null: 2>&1 || true; } | awk '{print $1}'
}

# Under the address sanitizer: libdbus's and GLib's own leaks are known.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$HERE/../tests/ui/lsan.supp"
# Started with no server configured, the program shows the configuration
# dialog over the login dialog; SIGTERM ends it there.
XDG_CONFIG_HOME=$WORK/fresh/user XDG_CONFIG_DIRS=$WORK/fresh/machine XDG_DATA_HOME=$WORK/fresh/data \
  "$BIN/controlpanel" >"$WORK/fresh.out" 2>&1 &
PANEL=$!
timeout 20 xdotool search --sync --onlyvisible --name "^Teskal Control Panel Configuration$" \
  >/dev/null || fail "no configuration dialog at a start without a server"
kill -TERM "$PANEL"
wait "$PANEL" || fail "the program did not end cleanly from its configuration dialog"
PANEL=""

export XDG_CONFIG_HOME=$WORK/user XDG_CONFIG_DIRS=$WORK/machine XDG_DATA_HOME=$WORK/data
if [ -n "${PULSE_SERVER:-}" ]; then
  # Play to the fixture's headset sink.
  mkdir -p "$WORK/machine/Ombry/ControlPanel/Default"
  echo 'AudioOutputDevice = string "Intercom Headset"' \
    >"$WORK/machine/Ombry/ControlPanel/Default/settings.conf"
fi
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

# Another program's window has the keyboard: xev prints every key it gets.
xev -name hotkey-probe -geometry 200x100+1000+650 -event keyboard >"$WORK/xev.out" 2>&1 &
XEV=$!
PROBE=$(timeout 10 xdotool search --sync --onlyvisible --name "^hotkey-probe$" | head -n1) ||
  fail "no probe window (xev)"
xdotool windowfocus --sync "$PROBE"
[ "$(xdotool getwindowfocus)" = "$PROBE" ] || fail "the probe window did not get the keyboard focus"

# A bare letter is text: Q, ALL CREW's hot key, reaches the focused window and
# the panel sends no talk.
xdotool key q
for _ in $(seq 30); do grep -q "keysym 0x71, q" "$WORK/xev.out" && break; sleep 0.1; done
grep -q "keysym 0x71, q" "$WORK/xev.out" || fail "the letter Q did not reach the focused window"
sleep 0.5
if grep -q "SELECTOR_TALK_ON label 10150" "$WORK/sim.events"; then
  fail "the bare-letter hot key Q was taken from the focused window"
fi

# A function key is taken machine-wide: holding F8 talks on LOOPBACK and
# letting it go ends the talk; the focused window sees none of it.
xdotool keydown F8
for _ in $(seq 50); do grep -q "SELECTOR_TALK_ON label 10501" "$WORK/sim.events" && break; sleep 0.1; done
sleep 0.4
xdotool keyup F8
for _ in $(seq 50); do grep -q "SELECTOR_TALK_OFF label 10501" "$WORK/sim.events" && break; sleep 0.1; done
grep -q "SELECTOR_TALK_ON label 10501" "$WORK/sim.events" || fail "no talk request from the hot key"
grep -q "SELECTOR_TALK_OFF label 10501" "$WORK/sim.events" || fail "the hot key's release did not end the talk"
if grep -q "keysym 0xffc5, F8" "$WORK/xev.out"; then fail "F8 reached the focused window too"; fi
kill "$XEV" 2>/dev/null || true
wait "$XEV" 2>/dev/null || true
XEV=""

# With the panel focused the bare Q is ALL CREW's hot key after all.
xdotool windowfocus --sync "$MAIN"
xdotool key q
for _ in $(seq 50); do grep -q "SELECTOR_TALK_OFF label 10150" "$WORK/sim.events" && break; sleep 0.1; done
grep -q "SELECTOR_TALK_ON label 10150" "$WORK/sim.events" || fail "Q in the focused panel did not talk"
grep -q "SELECTOR_TALK_OFF label 10150" "$WORK/sim.events" || fail "Q's release did not end the talk"

# Server changes are drawn without any input: after a label indication on
# PANEL 2 and a status indication on ALL CREW, with the pointer left where
# it is, the window looks different.
sleep 1
shot "$WORK/before.png"
sleep 1
shot "$WORK/still.png"
STILL=$(pixels_differing "$WORK/before.png" "$WORK/still.png")
[ "$STILL" = 0 ] || fail "the panel changed by itself ($STILL pixels): a repaint cannot be told apart"
simctl "label-indication 10002 on" || fail "the simulator refused the label indication"
simctl "send-indication 10150 2 1" || fail "the simulator refused the status indication"
DRAWN=0
for _ in $(seq 20); do
  sleep 0.2
  shot "$WORK/after.png"
  DRAWN=$(pixels_differing "$WORK/before.png" "$WORK/after.png")
  [ "${DRAWN:-0}" -gt 0 ] 2>/dev/null && break
done
[ "${DRAWN:-0}" -gt 0 ] 2>/dev/null || fail "the indications were not drawn without input (${DRAWN:-?} pixels differ)"
echo "indications drawn: $DRAWN pixels differ"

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
