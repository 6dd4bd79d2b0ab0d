# Build settings shared by scripts/test.sh and scripts/fuzz.sh (sourced, not run).

# Prints the number of jobs to run at once: CP_JOBS when set, else the
# processors this process may run on (nproc, which follows its affinity)
# bounded by the CPU quota of its control group (a container limited to two
# CPUs still lists all of the host's). Fails on a CP_JOBS that is no count.
# (CP_CGROUP_DIR names another control group folder than /sys/fs/cgroup.)
cp_jobs() {
  if [ -n "${CP_JOBS:-}" ]; then
    if ! [[ "$CP_JOBS" =~ ^[1-9][0-9]{0,3}$ ]]; then
      echo "CP_JOBS must be a number of jobs (1-9999), not '$CP_JOBS'" >&2
      return 1
    fi
    echo "$CP_JOBS"
    return
  fi
  local n quota="" period="" cpus cg=${CP_CGROUP_DIR:-/sys/fs/cgroup}
  n=$(nproc)
  if [ -r "$cg/cpu.max" ]; then
    read -r quota period <"$cg/cpu.max" || true
  elif [ -r "$cg/cpu/cpu.cfs_quota_us" ] && [ -r "$cg/cpu/cpu.cfs_period_us" ]; then
    quota=$(cat "$cg/cpu/cpu.cfs_quota_us")
    period=$(cat "$cg/cpu/cpu.cfs_period_us")
  fi
  # "max" or -1 mean no quota.
  if [[ "$quota" =~ ^[1-9][0-9]*$ ]] && [[ "$period" =~ ^[1-9][0-9]*$ ]]; then
    cpus=$(((quota + period - 1) / period))
    [ "$cpus" -lt "$n" ] && n=$cpus
  fi
  echo "$n"
}

# Fills the array CP_DEBUG_FLAGS with the cache settings of the debugging
# information for the build types Debug and RelWithDebInfo: CP_DEBUG_INFO=full
# (the default) keeps it all; CP_DEBUG_INFO=lines (the CI) keeps function names
# and line tables only, which is all that sanitizer reports and backtraces
# need. The machine code is the same either way; the build is faster.
cp_debug_flags() {
  local g
  case "${CP_DEBUG_INFO:-full}" in
    full) g=-g ;;
    lines) g=-g1 ;;
    *) echo "CP_DEBUG_INFO must be full or lines, not '$CP_DEBUG_INFO'" >&2; return 1 ;;
  esac
  CP_DEBUG_FLAGS=("-DCMAKE_C_FLAGS_DEBUG=$g" "-DCMAKE_CXX_FLAGS_DEBUG=$g"
                  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 $g -DNDEBUG"
                  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 $g -DNDEBUG")
}
