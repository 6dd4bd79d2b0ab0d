# Every program the scripts and tests run is installed: scripts/install-deps.sh
# --check names each missing one with its package. A test that would otherwise
# fail deep inside with "command not found", or that a missing program leaves
# out (the window's end-to-end test is only added when its tools are found),
# is explained at once.
if(CP_TEST_SOUND_SERVER STREQUAL "pipewire")
  set(cp_deps_environment "CP_PIPEWIRE=1")
else()
  set(cp_deps_environment "CP_PIPEWIRE=0")
endif()
add_test(NAME scripts.RequiredProgramsInstalled
         COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/install-deps.sh --check)
set_tests_properties(scripts.RequiredProgramsInstalled PROPERTIES
  TIMEOUT 60 ENVIRONMENT "${cp_deps_environment}")

# The job count and debugging information settings of the test and fuzz scripts.
add_test(NAME scripts.BuildSettings
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/build_settings_test.sh)
set_tests_properties(scripts.BuildSettings PROPERTIES TIMEOUT 60)
