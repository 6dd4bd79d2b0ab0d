# A headless panel without any audio device settings plays on the sound
# server's default devices: a private server of its own (the default setup of
# the sound test server script chosen in pulse.cmake), started once for the
# test program by the fixture "default_sound_server" and stopped after it.
string(MD5 cp_dsnd_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${cp_dsnd_hash}" 0 10 cp_dsnd_hash)
set(CP_DEFAULT_SOUND_DIR "/tmp/cp-dsnd-${cp_dsnd_hash}")

add_test(NAME audio.DefaultSoundServerStart
         COMMAND bash ${CP_PULSE_SCRIPT} start ${CP_DEFAULT_SOUND_DIR})
set_tests_properties(audio.DefaultSoundServerStart PROPERTIES
                     FIXTURES_SETUP default_sound_server TIMEOUT 60)
add_test(NAME audio.DefaultSoundServerStop
         COMMAND bash ${CP_PULSE_SCRIPT} stop ${CP_DEFAULT_SOUND_DIR})
set_tests_properties(audio.DefaultSoundServerStop PROPERTIES
                     FIXTURES_CLEANUP default_sound_server TIMEOUT 60)

file(GLOB cp_dsnd_test_srcs CONFIGURE_DEPENDS
     ${CMAKE_CURRENT_SOURCE_DIR}/audio/default_device/*_test.cpp)
if(cp_dsnd_test_srcs AND TARGET controlpanel AND TARGET stavrel-sim)
  add_executable(audio_default_device_tests ${cp_dsnd_test_srcs})
  target_compile_options(audio_default_device_tests PRIVATE ${CP_WARNINGS})
  target_link_libraries(audio_default_device_tests PRIVATE cp_test_support GTest::gtest_main)
  add_dependencies(audio_default_device_tests controlpanel stavrel-sim)
  gtest_discover_tests(audio_default_device_tests
    TEST_PREFIX "audio."
    DISCOVERY_TIMEOUT 60
    PROPERTIES
      TIMEOUT 120
      FIXTURES_REQUIRED default_sound_server
      RESOURCE_LOCK default_sound_server
      ENVIRONMENT "PULSE_SERVER=unix:${CP_DEFAULT_SOUND_DIR}/run/pulse/native")
endif()
