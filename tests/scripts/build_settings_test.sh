#!/usr/bin/env bash
# Checks scripts/build-settings.sh: the job count from CP_JOBS, the affinity
# and a control group's CPU quota (fake control group folders), and the
# debugging information settings.
set -uo pipefail
source "$(dirname "$0")/../../scripts/build-settings.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
expect() {  # what got want
  if [ "$2" != "$3" ]; then echo "FAILED: $1: got '$2', want '$3'"; failures=$((failures + 1)); fi
}

# The quota bounds the processors of the affinity, never raises them.
cpus=$(nproc)
while read -r name kind quota period want; do
  dir=$work/$name
  mkdir -p "$dir/cpu"
  case $kind in
    v2) echo "$quota $period" >"$dir/cpu.max" ;;
    v1) echo "$quota" >"$dir/cpu/cpu.cfs_quota_us"; echo "$period" >"$dir/cpu/cpu.cfs_period_us" ;;
  esac
  [ "$want" = all ] && want=$cpus
  [ "$want" -gt "$cpus" ] && want=$cpus
  expect "quota $name" "$(unset CP_JOBS; CP_CGROUP_DIR=$dir cp_jobs)" "$want"
done <<'CASES'
v2-two       v2 200000 100000 2
v2-part      v2 150000 100000 2
v2-half      v2 50000  100000 1
v2-none      v2 max    100000 all
v1-none      v1 -1     100000 all
v1-three     v1 300000 100000 3
v1-bad       v1 x      100000 all
no-cgroup    -  -      -      all
CASES
# The first processor this test may run on (a container may not offer processor 0).
first=$(awk '/^Cpus_allowed_list/ {split($2, a, "[-,]"); print a[1]}' /proc/self/status)
expect "affinity of one processor" "$(unset CP_JOBS; CP_CGROUP_DIR=$work/v1-three taskset -c "$first" bash -c \
  'source "$0"; cp_jobs' "$(dirname "$0")/../../scripts/build-settings.sh")" 1
expect "CP_JOBS wins" "$(CP_JOBS=7 CP_CGROUP_DIR=$work/v2-two cp_jobs)" 7
for bad in 0 -1 x 2x ""; do
  if [ -n "$bad" ]; then
    if (CP_JOBS=$bad cp_jobs) >/dev/null 2>&1; then
      echo "FAILED: CP_JOBS='$bad' accepted"; failures=$((failures + 1))
    fi
  fi
done

CP_DEBUG_INFO=lines cp_debug_flags
expect "lines" "${CP_DEBUG_FLAGS[*]}" "-DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG -DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
(unset CP_DEBUG_INFO; cp_debug_flags; expect "default" "${CP_DEBUG_FLAGS[1]} ${CP_DEBUG_FLAGS[3]}" \
  "-DCMAKE_CXX_FLAGS_DEBUG=-g -DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g -DNDEBUG"; exit $failures) ||
  failures=$((failures + $?))
if (CP_DEBUG_INFO=none cp_debug_flags) 2>/dev/null; then
  echo "FAILED: CP_DEBUG_INFO=none accepted"; failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "build settings: passed"
exit $((failures > 0))
