#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
# Usage: bash scripts/fuzz.sh [seconds-per-target]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET=${1:-30}
JOBS=${CP_JOBS:-$(nproc)}
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCP_FUZZ=ON >/dev/null
cmake --build build-fuzz -j"$JOBS"
# Targets of the simulator (a test tool) and of the small local parsers run
# for two thirds of the time of the panel's network-facing targets.
declare -A SHORTER=([fuzz_settings_text]=1 [fuzz_ui_file]=1 [fuzz_sim_requests]=1
                    [fuzz_sim_control]=1 [fuzz_sim_config]=1)
status=0
start=$SECONDS
shopt -s nullglob
for target in build-fuzz/bin/fuzz_*; do
  name=$(basename "$target")
  seconds=$SECONDS_PER_TARGET
  [ -n "${SHORTER[$name]:-}" ] && seconds=$((SECONDS_PER_TARGET * 2 / 3))
  corpus=build-fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/corpus/${name#fuzz_}" ] && seeds=("fuzz/corpus/${name#fuzz_}")
  echo "--- $name (${seconds} s)"
  if "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 \
       "$corpus" "${seeds[@]}" >"build-fuzz/$name.log" 2>&1; then
    grep -E 'stat::number_of_executed_units|Done' "build-fuzz/$name.log" | tail -2 || true
  else
    echo "FINDING in $name:"; tail -60 "build-fuzz/$name.log"; status=1
  fi
done
echo "fuzzing took $((SECONDS - start)) s"
exit $status
