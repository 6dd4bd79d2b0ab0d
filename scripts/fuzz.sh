#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
# Usage: bash scripts/fuzz.sh [seconds-per-target]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET=${1:-30}
source scripts/build-settings.sh
JOBS=$(cp_jobs)
cp_debug_flags
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCP_FUZZ=ON "${CP_DEBUG_FLAGS[@]}" >/dev/null
cmake --build build-fuzz -j"$JOBS" --target cp_fuzz_targets
# Targets of the simulator (a test tool) and of the small local parsers run
# for two thirds of the time of the panel's network-facing targets.
declare -A SHORTER=([fuzz_settings_text]=1 [fuzz_ui_file]=1 [fuzz_sim_requests]=1
                    [fuzz_sim_control]=1 [fuzz_sim_control_voice]=1 [fuzz_sim_config]=1)
# Each target fuzzes on one core; up to JOBS of them run at once, longest
# first, so every target keeps its whole time and the cores are all busy.
# The list comes from the sources, so a stale program of a removed target
# never runs.
shopt -s nullglob
names=()
for src in fuzz/fuzz_*.cpp; do
  name=$(basename "$src" .cpp)
  [ -z "${SHORTER[$name]:-}" ] && names+=("$name")
done
for src in fuzz/fuzz_*.cpp; do
  name=$(basename "$src" .cpp)
  [ -n "${SHORTER[$name]:-}" ] && names+=("$name")
done
seconds_of() {
  if [ -n "${SHORTER[$1]:-}" ]; then echo $((SECONDS_PER_TARGET * 2 / 3)); else echo "$SECONDS_PER_TARGET"; fi
}
fuzz_one() {
  local name=$1 seconds corpus seeds=()
  seconds=$(seconds_of "$name")
  corpus=build-fuzz/corpus/$name
  mkdir -p "$corpus"
  [ -d "fuzz/corpus/${name#fuzz_}" ] && seeds=("fuzz/corpus/${name#fuzz_}")
  "build-fuzz/bin/$name" -max_total_time="$seconds" -rss_limit_mb="$RSS_MB" -print_final_stats=1 \
    "$corpus" "${seeds[@]}" >"build-fuzz/$name.log" 2>&1
}
# Each may grow to its limit of 2 GiB: no more at once than the memory holds.
RSS_MB=2048
memory_mb=$(awk '/^MemAvailable:/ {print int($2 / 1024)}' /proc/meminfo)
if [ -n "$memory_mb" ] && [ $((memory_mb / RSS_MB)) -lt "$JOBS" ]; then
  JOBS=$((memory_mb / RSS_MB > 0 ? memory_mb / RSS_MB : 1))
fi
status=0
start=$SECONDS
running=0
for name in "${names[@]}"; do
  rm -f "build-fuzz/$name.status"
  if [ ! -x "build-fuzz/bin/$name" ]; then
    echo "--- $name: not built"; status=1; continue
  fi
  if [ "$running" -ge "$JOBS" ]; then wait -n || true; running=$((running - 1)); fi
  echo "--- $name ($(seconds_of "$name") s) started at $((SECONDS - start)) s"
  (if fuzz_one "$name"; then echo 0; else echo 1; fi >"build-fuzz/$name.status") &
  running=$((running + 1))
done
wait
for name in "${names[@]}"; do
  [ -f "build-fuzz/$name.status" ] || continue
  echo "--- $name"
  if [ "$(cat "build-fuzz/$name.status")" = 0 ]; then
    grep -E 'stat::number_of_executed_units|Done' "build-fuzz/$name.log" | tail -2 || true
  else
    echo "FINDING in $name:"; tail -60 "build-fuzz/$name.log"; status=1
  fi
done
echo "fuzzing took $((SECONDS - start)) s"
exit $status
