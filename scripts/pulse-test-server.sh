#!/usr/bin/env bash
# Starts or stops a private PulseAudio server for the sound tests, as root and
# without a desktop. Its devices: null sinks "Intercom Headset" and "Speaker",
# a null source "Null_Mic", and loop-backs from the source into both sinks so
# that the sinks keep rendering (an idle null sink renders in 2 s blocks).
#
# Usage: pulse-test-server.sh start|stop DIR
# Clients reach it with PULSE_SERVER=unix:DIR/run/pulse/native
# (or XDG_RUNTIME_DIR=DIR/run).
set -euo pipefail

usage() { echo "usage: $0 start|stop DIR" >&2; exit 2; }
[ $# -eq 2 ] || usage
action=$1
dir=$2

stop_server() {
  if [ -f "$dir/pa.pid" ]; then
    pid=$(cat "$dir/pa.pid")
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      if kill -0 "$pid" 2>/dev/null; then kill -9 "$pid" 2>/dev/null || true; fi
    fi
    rm -f "$dir/pa.pid"
  fi
}

case "$action" in
  start)
    command -v pulseaudio >/dev/null || { echo "pulseaudio is not installed" >&2; exit 1; }
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    stop_server
    socket="$dir/run/pulse/native"
    if [ ${#socket} -ge 100 ]; then
      echo "runtime path too long for a unix socket: $socket" >&2
      exit 1
    fi
    rm -rf "$dir/run" "$dir/home"
    mkdir -p -m 700 "$dir/run" "$dir/home"
    cat > "$dir/test.pa" <<'PA'
load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=headset rate=48000 sink_properties="device.description='Intercom Headset'"
load-module module-null-sink sink_name=speaker rate=48000 sink_properties=device.description=Speaker
load-module module-null-source source_name=mic description=Null_Mic rate=48000 channels=1
load-module module-loopback source=mic sink=headset latency_msec=10 source_dont_move=1 sink_dont_move=1
load-module module-loopback source=mic sink=speaker latency_msec=10 source_dont_move=1 sink_dont_move=1
PA
    export XDG_RUNTIME_DIR="$dir/run"
    export PULSE_SERVER="unix:$socket"
    unset PULSE_COOKIE PULSE_SINK PULSE_SOURCE
    HOME="$dir/home" pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n \
      -F "$dir/test.pa" --log-target="file:$dir/pa.log" </dev/null >/dev/null 2>&1 &
    echo $! > "$dir/pa.pid"
    for _ in $(seq 100); do
      if pactl info >/dev/null 2>&1; then break; fi
      if ! kill -0 "$(cat "$dir/pa.pid")" 2>/dev/null; then break; fi
      sleep 0.1
    done
    if ! pactl info >/dev/null 2>&1; then
      echo "PulseAudio did not start; its log:" >&2
      cat "$dir/pa.log" >&2 || true
      stop_server
      exit 1
    fi
    # Wait until both sinks render continuously (the loop-backs are running).
    for _ in $(seq 100); do
      running=$(pactl list short sinks | awk '$NF == "RUNNING"' | wc -l)
      [ "$running" -ge 2 ] && break
      sleep 0.1
    done
    # A fresh null sink still renders its first 2 s block; after it, the
    # loop-backs keep it rendering in small steps.
    sleep 2
    echo "PulseAudio test server running (pid $(cat "$dir/pa.pid")): PULSE_SERVER=unix:$socket"
    ;;
  stop)
    stop_server
    echo "PulseAudio test server stopped"
    ;;
  *) usage ;;
esac
