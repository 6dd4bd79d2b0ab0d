# Two panels talking through the simulator on a private PulseAudio server with
# a headset, a speaker and a microphone per panel (the "voice" setup of
# scripts/pulse-test-server.sh, or the same on PipeWire with
# -DCP_TEST_SOUND_SERVER=pipewire), started and stopped by the fixture
# "voice_pulse_server". The tests run the built programs as child processes
# inside a network namespace of their own (they need root and skip otherwise).
string(MD5 cp_voice_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${cp_voice_hash}" 0 10 cp_voice_hash)
set(CP_VOICE_PULSE_DIR "/tmp/cp-voice-${cp_voice_hash}")

add_test(NAME voice.PulseServerStart
         COMMAND bash ${CP_PULSE_SCRIPT} start ${CP_VOICE_PULSE_DIR} voice)
set_tests_properties(voice.PulseServerStart PROPERTIES FIXTURES_SETUP voice_pulse_server TIMEOUT 60)
add_test(NAME voice.PulseServerStop
         COMMAND bash ${CP_PULSE_SCRIPT} stop ${CP_VOICE_PULSE_DIR})
set_tests_properties(voice.PulseServerStop PROPERTIES FIXTURES_CLEANUP voice_pulse_server TIMEOUT 60)

file(GLOB cp_voice_test_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/voice/*_test.cpp)
if(cp_voice_test_srcs)
  add_executable(voice_tests ${cp_voice_test_srcs})
  target_compile_options(voice_tests PRIVATE ${CP_WARNINGS})
  target_link_libraries(voice_tests PRIVATE cp_test_support GTest::gtest_main)
  add_dependencies(voice_tests controlpanel stavrel-sim)
  # The tests share the server's devices: one at a time.
  gtest_discover_tests(voice_tests
    TEST_PREFIX "voice."
    DISCOVERY_TIMEOUT 60
    PROPERTIES
      TIMEOUT 300
      FIXTURES_REQUIRED voice_pulse_server
      RESOURCE_LOCK voice_pulse_server
      ENVIRONMENT "PULSE_SERVER=unix:${CP_VOICE_PULSE_DIR}/run/pulse/native")
endif()
