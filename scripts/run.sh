#!/usr/bin/env bash
# Sets up the machine, builds the panel and runs it.
# Usage: bash scripts/run.sh [panel options...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"${CP_JOBS:-$(nproc)}"
exec build/bin/controlpanel "$@"
