#!/usr/bin/env bash
# Starts or stops a private PipeWire server with its PulseAudio front end
# (pipewire-pulse) and session manager (wireplumber), as root and without a
# desktop, with the same devices as scripts/pulse-test-server.sh, so that the
# sound tests and the cost benchmark can run on it unchanged:
#   default: null sinks "Intercom Headset" (headset) and "Speaker" (speaker), a
#            microphone "Null_Mic" (mic) that hears what is played into the
#            null sink "mic_feed";
#   voice:   per panel X in A, B a null sink "Headset X", a null sink
#            "Speaker X" and a microphone "Mic X" fed by the null sink
#            "Mic Feed X".
# The graph runs on PipeWire's own timer driver in quanta of
# CP_PIPEWIRE_QUANTUM frames at 48 kHz (default 480: 10 ms blocks, as a
# typical sound card renders), also inside a virtual machine, where PipeWire
# would otherwise raise the smallest quantum to 1024.
#
# Usage: pipewire-test-server.sh start|stop DIR [voice]
# Clients reach it with PULSE_SERVER=unix:DIR/run/pulse/native.
# Needs the Debian packages pipewire, pipewire-pulse, wireplumber and dbus.
set -euo pipefail

usage() { echo "usage: $0 start|stop DIR [voice]" >&2; exit 2; }
[ $# -eq 2 ] || [ $# -eq 3 ] || usage
action=$1
dir=$2
setup=${3:-default}

source "$(dirname "$0")/test-server-common.sh"

stop_server() {
  # Front end first, the daemon last; the bus goes with them.
  for name in pulse wireplumber pipewire dbus; do stop_pid_file "$dir/$name.pid"; done
}

# Starts one program in the background with its own log; records its pid.
spawn() {
  local name=$1
  shift
  "$@" </dev/null >"$dir/$name.log" 2>&1 &
  echo $! > "$dir/$name.pid"
}

alive() { kill -0 "$(cat "$dir/$1.pid" 2>/dev/null)" 2>/dev/null; }

fail() {
  echo "$1; the logs:" >&2
  for f in "$dir"/*.log; do echo "--- $f" >&2; tail -n 20 "$f" >&2 || true; done
  stop_server
  exit 1
}

load() { pactl load-module "$@" >/dev/null || fail "pactl load-module $1 failed"; }

case "$action" in
  start)
    for p in pipewire pipewire-pulse wireplumber dbus-daemon pactl; do
      command -v "$p" >/dev/null || { echo "$p is not installed" >&2; exit 1; }
    done
    quantum=${CP_PIPEWIRE_QUANTUM:-480}
    case $quantum in ''|*[!0-9]*) echo "CP_PIPEWIRE_QUANTUM must be a number" >&2; exit 2 ;; esac
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    stop_server
    socket="$dir/run/pulse/native"
    if [ ${#socket} -ge 100 ]; then
      echo "runtime path too long for a unix socket: $socket" >&2
      exit 1
    fi
    rm -rf "$dir/run" "$dir/home" "$dir/config"
    mkdir -p -m 700 "$dir/run" "$dir/home" "$dir/config/pipewire/pipewire.conf.d"
    cat > "$dir/config/pipewire/pipewire.conf.d/test.conf" <<EOF
context.properties = {
    default.clock.rate        = 48000
    default.clock.quantum     = $quantum
    default.clock.min-quantum = 16
    vm.overrides = { default.clock.min-quantum = 16 }
}
EOF
    export XDG_RUNTIME_DIR="$dir/run"
    export XDG_CONFIG_HOME="$dir/config"
    export HOME="$dir/home"
    export PULSE_SERVER="unix:$socket"
    export PIPEWIRE_RUNTIME_DIR="$dir/run"
    unset PULSE_COOKIE PULSE_SINK PULSE_SOURCE PIPEWIRE_REMOTE DISPLAY WAYLAND_DISPLAY
    # The session manager wants a session bus: a private one.
    dbus-daemon --session --nofork --nopidfile --address="unix:path=$dir/run/bus" \
      </dev/null >"$dir/dbus.log" 2>&1 &
    echo $! > "$dir/dbus.pid"
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/run/bus"
    for _ in $(seq 50); do [ -S "$dir/run/bus" ] && break; sleep 0.1; done
    spawn pipewire pipewire
    for _ in $(seq 50); do [ -S "$dir/run/pipewire-0" ] && break; sleep 0.1; done
    [ -S "$dir/run/pipewire-0" ] || fail "PipeWire did not start"
    spawn wireplumber wireplumber
    spawn pulse pipewire-pulse
    for _ in $(seq 100); do
      if pactl info >/dev/null 2>&1; then break; fi
      alive pulse || break
      sleep 0.1
    done
    pactl info >/dev/null 2>&1 || fail "pipewire-pulse did not start"
    # Property lists go in double quotes and values with spaces in single
    # quotes inside them, as the server's module arguments want them.
    if [ "$setup" = voice ]; then
      for x in a b; do
        X=${x^^}
        load module-null-sink sink_name=headset_$x rate=48000 channels=2 \
          "sink_properties=\"device.description='Headset $X'\""
        load module-null-sink sink_name=speaker_$x rate=48000 channels=2 \
          "sink_properties=\"device.description='Speaker $X'\""
        load module-null-sink sink_name=feed_$x rate=48000 channels=1 \
          "sink_properties=\"device.description='Mic Feed $X'\""
        load module-remap-source master=feed_$x.monitor source_name=mic_$x channels=1 \
          "source_properties=\"device.description='Mic $X'\""
      done
    else
      load module-null-sink sink_name=headset rate=48000 channels=2 \
        "sink_properties=\"device.description='Intercom Headset'\""
      load module-null-sink sink_name=speaker rate=48000 channels=2 \
        "sink_properties=\"device.description=Speaker\""
      load module-null-sink sink_name=mic_feed rate=48000 channels=1 \
        "sink_properties=\"device.description=Null_Mic_Feed\""
      load module-remap-source master=mic_feed.monitor source_name=mic channels=1 \
        "source_properties=\"device.description=Null_Mic\""
    fi
    alive wireplumber || fail "wireplumber did not stay up"
    echo "PipeWire test server running (pid $(cat "$dir/pipewire.pid")): PULSE_SERVER=unix:$socket"
    ;;
  stop)
    stop_server
    echo "PipeWire test server stopped"
    ;;
  *) usage ;;
esac
