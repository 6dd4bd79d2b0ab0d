# Tests against a real PulseAudio server: a private server (null sinks
# "Intercom Headset" and "Speaker", null source "Null_Mic") is started before
# them and stopped after them by the fixture "pulse_server" (PulseAudio, or
# with -DCP_TEST_SOUND_SERVER=pipewire PipeWire's PulseAudio server). Its runtime folder
# lives under /tmp so that the unix socket path stays short.
string(MD5 cp_pulse_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${cp_pulse_hash}" 0 10 cp_pulse_hash)
set(CP_PULSE_DIR "/tmp/cp-pulse-${cp_pulse_hash}")
if(CP_TEST_SOUND_SERVER STREQUAL "pipewire")
  set(CP_PULSE_SCRIPT "${PROJECT_SOURCE_DIR}/scripts/pipewire-test-server.sh")
elseif(CP_TEST_SOUND_SERVER STREQUAL "pulseaudio")
  set(CP_PULSE_SCRIPT "${PROJECT_SOURCE_DIR}/scripts/pulse-test-server.sh")
else()
  message(FATAL_ERROR "CP_TEST_SOUND_SERVER must be pulseaudio or pipewire")
endif()

add_test(NAME audio.PulseServerStart COMMAND bash ${CP_PULSE_SCRIPT} start ${CP_PULSE_DIR})
set_tests_properties(audio.PulseServerStart PROPERTIES FIXTURES_SETUP pulse_server TIMEOUT 60)
add_test(NAME audio.PulseServerStop COMMAND bash ${CP_PULSE_SCRIPT} stop ${CP_PULSE_DIR})
set_tests_properties(audio.PulseServerStop PROPERTIES FIXTURES_CLEANUP pulse_server TIMEOUT 60)

file(GLOB cp_pulse_test_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/audio/pulse/*_test.cpp)
if(cp_pulse_test_srcs)
  add_executable(audio_pulse_tests ${cp_pulse_test_srcs})
  target_compile_options(audio_pulse_tests PRIVATE ${CP_WARNINGS})
  target_link_libraries(audio_pulse_tests PRIVATE cp_test_support GTest::gtest_main)
  target_compile_definitions(audio_pulse_tests PRIVATE CP_PULSE_SCRIPT="${CP_PULSE_SCRIPT}")
  # The tests share one server and play into the same sinks: one at a time.
  # (One variable only: a list in ENVIRONMENT does not survive discovery.)
  gtest_discover_tests(audio_pulse_tests
    TEST_PREFIX "audio."
    DISCOVERY_TIMEOUT 60
    PROPERTIES
      TIMEOUT 120
      FIXTURES_REQUIRED pulse_server
      RESOURCE_LOCK pulse_server
      ENVIRONMENT "PULSE_SERVER=unix:${CP_PULSE_DIR}/run/pulse/native")
endif()
