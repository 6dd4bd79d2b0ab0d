#!/usr/bin/env bash
# Starts or stops a private PulseAudio server for the sound tests, as root and
# without a desktop. Its devices: null sinks "Intercom Headset" and "Speaker",
# a null source "Null_Mic", and loop-backs from the source into both sinks so
# that the sinks keep rendering (an idle null sink renders in 2 s blocks).
#
# The "voice" setup (third argument) is for two panels talking to each other:
# per panel X in A, B a null sink "Headset X", a null sink "Speaker X" and a
# microphone "Mic X" (a source fed by whatever is played into the null sink
# "Mic Feed X"), all kept rendering by loop-backs from a silent source.
#
# Usage: pulse-test-server.sh start|stop DIR [voice]
# CP_PULSE_LOOPBACK_MS (default 10) is the latency of the silence loop-backs
# of the voice setup: the null sinks render in blocks of about a third of it
# (30 gives the 10 ms blocks of a typical sound card).
# Clients reach it with PULSE_SERVER=unix:DIR/run/pulse/native
# (or XDG_RUNTIME_DIR=DIR/run).
set -euo pipefail

usage() { echo "usage: $0 start|stop DIR" >&2; exit 2; }
[ $# -eq 2 ] || [ $# -eq 3 ] || usage
action=$1
dir=$2
setup=${3:-default}

source "$(dirname "$0")/test-server-common.sh"

stop_server() { stop_pid_file "$dir/pa.pid"; }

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
    if [ "$setup" = voice ]; then
      loopback_ms=${CP_PULSE_LOOPBACK_MS:-10}
      case $loopback_ms in ''|*[!0-9]*) echo "CP_PULSE_LOOPBACK_MS must be a number" >&2; exit 2 ;; esac
      {
        echo "load-module module-native-protocol-unix auth-anonymous=1"
        echo "load-module module-null-source source_name=silence rate=48000 channels=1"
        for x in a b; do
          X=${x^^}
          for kind in headset speaker feed; do
            case $kind in
              headset) desc="Headset $X"; ch=2 ;;
              speaker) desc="Speaker $X"; ch=2 ;;
              feed) desc="Mic Feed $X"; ch=1 ;;
            esac
            echo "load-module module-null-sink sink_name=${kind}_$x rate=48000 channels=$ch sink_properties=\"device.description='$desc'\""
            echo "load-module module-loopback source=silence sink=${kind}_$x latency_msec=$loopback_ms source_dont_move=1 sink_dont_move=1"
          done
          echo "load-module module-remap-source master=feed_$x.monitor source_name=mic_$x source_properties=\"device.description='Mic $X'\""
        done
      } > "$dir/test.pa"
      wanted_running=6
    else
      cat > "$dir/test.pa" <<'PA'
load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=headset rate=48000 sink_properties="device.description='Intercom Headset'"
load-module module-null-sink sink_name=speaker rate=48000 sink_properties=device.description=Speaker
load-module module-null-source source_name=mic description=Null_Mic rate=48000 channels=1
load-module module-loopback source=mic sink=headset latency_msec=10 source_dont_move=1 sink_dont_move=1
load-module module-loopback source=mic sink=speaker latency_msec=10 source_dont_move=1 sink_dont_move=1
PA
      wanted_running=2
    fi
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
      [ "$running" -ge "$wanted_running" ] && break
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
