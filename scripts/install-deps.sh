#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Idempotent and non-interactive; run as root (or through sudo).
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libfuzzer-14-dev libclang-rt-14-dev clang-format
  pulseaudio pulseaudio-utils libpulse-dev
  xvfb xauth xdotool imagemagick librsvg2-bin
  libopus-dev libspeex-dev libspeexdsp-dev libsamplerate0-dev libspandsp-dev libgsm1-dev
  libcrypto++-dev libwebrtc-audio-processing-dev
  libldap-dev libsasl2-dev libsasl2-modules-gssapi-mit nlohmann-json3-dev
  libsecret-1-dev libglib2.0-dev
  openssl iproute2 procps
  ffmpeg
  qt6-base-dev libx11-dev libxcb1-dev fonts-liberation2 fonts-liberation
  dbus
)
# PipeWire with its PulseAudio front end, for the opt-in sound test stage
# (CP_PIPEWIRE=1 bash scripts/test.sh) and scripts/pipewire-test-server.sh.
if [ "${CP_PIPEWIRE:-0}" = 1 ]; then
  PACKAGES+=(pipewire pipewire-pulse wireplumber dbus-daemon)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${PACKAGES[@]}"
