#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test:
#   1. the normal build with all unit and integration tests (CTest),
#   2. an address + undefined-behaviour sanitizer build of the tests (without
#      the two voice measurements, whose delays mean nothing under it),
#   3. a thread sanitizer build of the subsystems that share data across threads,
#   4. the libFuzzer targets for a bounded time each.
# Each configuration is configured and built once, and only with what its
# stage runs: the sanitizer builds make the test programs and the programs
# they start (target cp_tests, or the thread sanitizer's subset), the fuzz
# build only the fuzz targets (cp_fuzz_targets). The normal build makes
# everything, so that the benchmarks and tools no stage runs still compile
# with warnings as errors (they add a few seconds).
# Usage: bash scripts/test.sh        (as root on a fresh Debian 12 machine)
# Environment: CP_SKIP_SANITIZE=1, CP_SKIP_TSAN=1, CP_SKIP_FUZZ=1, CP_FUZZ_SECONDS=N, CP_JOBS=N,
#   CP_PIPEWIRE=1 (also runs the sound and voice tests on PipeWire's PulseAudio server),
#   CP_DEBUG_INFO=lines (line tables only, as the CI builds: see scripts/build-settings.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
source scripts/build-settings.sh
JOBS=$(cp_jobs)
cp_debug_flags
export CP_JOBS=$JOBS

bash scripts/install-deps.sh

section() { printf '\n===== %s (%d s so far) =====\n' "$*" "$SECONDS"; }
status=0

section "Build (RelWithDebInfo, warnings as errors)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCP_WERROR=ON "${CP_DEBUG_FLAGS[@]}" >/dev/null
cmake --build build -j"$JOBS"

section "Format check"
if ! bash scripts/format.sh --check; then
  echo "clang-format: some files are not formatted (run scripts/format.sh)"
  status=1
fi

section "Tests"
if ! (cd build && ctest --output-on-failure -j"$JOBS" --timeout 600); then status=1; fi

if [ "${CP_PIPEWIRE:-0}" = 1 ]; then
  section "Sound and voice tests on PipeWire's PulseAudio server (opt-in)"
  cmake -S . -B build -DCP_TEST_SOUND_SERVER=pipewire >/dev/null
  cmake --build build -j"$JOBS" --target audio_pulse_tests voice_tests
  if ! (cd build && ctest --output-on-failure --timeout 600 -R '^(audio\.Pulse|voice\.)' \
        -E '^voice\.(VoiceCallTest\.DelayStays|Codecs/MouthToEar)'); then status=1; fi
  cmake -S . -B build -DCP_TEST_SOUND_SERVER=pulseaudio >/dev/null
fi

if [ "${CP_SKIP_SANITIZE:-0}" != 1 ]; then
  section "Tests under AddressSanitizer + UndefinedBehaviorSanitizer"
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCP_SANITIZE=address,undefined \
    -DCP_BENCH=OFF "${CP_DEBUG_FLAGS[@]}" >/dev/null
  cmake --build build-asan -j"$JOBS" --target cp_tests
  if ! (cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --output-on-failure -j"$JOBS" --timeout 900 \
          -E '^voice\.(VoiceCallTest\.DelayStays|Codecs/MouthToEar)'); then status=1; fi
fi

if [ "${CP_SKIP_TSAN:-0}" != 1 ]; then
  section "Threaded subsystems under ThreadSanitizer"
  TSAN_TARGETS=(runtime_tests config_tests session_tests audio_tests audio_pulse_tests
                codecs_tests panel_tests tools_tests voice_tests core_tests integration_tests)
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DCP_SANITIZE=thread -DCP_BENCH=OFF \
    "${CP_DEBUG_FLAGS[@]}" >/dev/null
  cmake --build build-tsan -j"$JOBS" --target "${TSAN_TARGETS[@]}"
  if ! (cd build-tsan && TSAN_OPTIONS="suppressions=$ROOT/tests/tsan.supp halt_on_error=1" \
        ctest --output-on-failure -j"$JOBS" --timeout 900 \
          -R '^(runtime|config|session|audio|codecs|panel|tools|voice|core|integration)\.' \
          -E '^voice\.(VoiceCallTest\.DelayStays|Codecs/MouthToEar)'); then
    status=1
  fi
fi

if [ "${CP_SKIP_FUZZ:-0}" != 1 ]; then
  section "Fuzz targets (libFuzzer, ${CP_FUZZ_SECONDS:-30} s each)"
  if ! bash scripts/fuzz.sh "${CP_FUZZ_SECONDS:-30}"; then status=1; fi
fi

section "Result"
if [ $status -eq 0 ]; then echo "ALL TESTS PASSED"; else echo "SOME TESTS FAILED"; fi
exit $status
