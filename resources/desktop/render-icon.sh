#!/usr/bin/env bash
# Renders the launcher icon from its vector source (needs rsvg-convert).
set -euo pipefail
cd "$(dirname "$0")"
rsvg-convert -w 128 -h 128 controlpanel.svg -o controlpanel-128.png
