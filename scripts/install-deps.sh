#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test,
# then checks that every program the scripts and tests run is there.
# Idempotent and non-interactive; run as root (or through sudo).
# Usage: bash scripts/install-deps.sh           install what is missing, then check
#        bash scripts/install-deps.sh --check   only check (no root needed)
# CP_PIPEWIRE=1 adds PipeWire with its PulseAudio front end.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libfuzzer-14-dev libclang-rt-14-dev clang-format
  pulseaudio pulseaudio-utils libpulse-dev
  xvfb xauth xdotool x11-utils imagemagick librsvg2-bin python3
  libopus-dev libspeex-dev libspeexdsp-dev libsamplerate0-dev libspandsp-dev libgsm1-dev
  libcrypto++-dev libwebrtc-audio-processing-dev
  libldap-dev libsasl2-dev libsasl2-modules-gssapi-mit nlohmann-json3-dev
  libkrb5-dev krb5-kdc krb5-admin-server krb5-user slapd ldap-utils
  libsecret-1-dev libglib2.0-dev
  openssl iproute2 procps util-linux coreutils
  ffmpeg
  qt6-base-dev libx11-dev libxcb1-dev fonts-liberation2 fonts-liberation
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstrtspserver-1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-x gstreamer1.0-libav
  dbus python3-dbusmock python3-dbus python3-gi
  chromium xdg-utils
)

# The programs the build, the scripts under scripts/ and tests/scripts/, and
# the tests themselves run, each with the package that brings it. A path is
# checked as it stands (the tests start these by their full path).
COMMANDS=(
  "c++ build-essential" "make build-essential" "cmake cmake" "ctest cmake"
  "pkg-config pkg-config" "git git"
  "clang-14 clang-14" "clang++-14 clang-14" "clang-format clang-format"
  "pulseaudio pulseaudio" "/usr/bin/pactl pulseaudio-utils" "/usr/bin/parec pulseaudio-utils"
  "/usr/bin/pacat pulseaudio-utils"
  "xvfb-run xvfb" "Xvfb xvfb" "xauth xauth" "xdotool xdotool" "xwininfo x11-utils" "xev x11-utils"
  "import imagemagick" "convert imagemagick" "compare imagemagick" "rsvg-convert librsvg2-bin"
  "python3 python3"
  "ffmpeg ffmpeg" "ip iproute2" "/usr/bin/unshare util-linux" "/usr/bin/setpriv util-linux" "taskset util-linux"
  "timeout coreutils"
  "krb5kdc krb5-kdc" "kdb5_util krb5-kdc" "kadmin.local krb5-admin-server" "kinit krb5-user"
  "klist krb5-user" "slapd slapd" "ldapwhoami ldap-utils" "nsenter util-linux"
  "/usr/bin/dbus-daemon dbus" "/usr/bin/dbus-monitor dbus" "dbus-run-session dbus"
  "chromium chromium" "xdg-open xdg-utils"
)

# PipeWire with its PulseAudio front end, for the opt-in sound test stage
# (CP_PIPEWIRE=1 bash scripts/test.sh) and scripts/pipewire-test-server.sh.
if [ "${CP_PIPEWIRE:-0}" = 1 ]; then
  PACKAGES+=(pipewire pipewire-pulse wireplumber dbus-daemon)
  COMMANDS+=("pipewire pipewire" "pipewire-pulse pipewire-pulse" "wireplumber wireplumber"
             "dbus-daemon dbus-daemon")
fi

# Names every program of COMMANDS that cannot be found, with its package;
# fails if there is any. (ip lives in sbin, which a user's PATH may lack.)
check_commands() {
  local entry cmd pkg absent=()
  for entry in "${COMMANDS[@]}"; do
    read -r cmd pkg <<<"$entry"
    if ! PATH="$PATH:/usr/sbin:/sbin" command -v "$cmd" >/dev/null 2>&1; then
      absent+=("$cmd ($pkg)")
    fi
  done
  if [ ${#absent[@]} -ne 0 ]; then
    echo "install-deps: missing programs (package): ${absent[*]}" >&2
    return 1
  fi
  echo "install-deps: all ${#COMMANDS[@]} programs present"
}

if [ "${1:-}" = "--check" ]; then
  check_commands
  exit
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
else
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${PACKAGES[@]}"
fi
check_commands
