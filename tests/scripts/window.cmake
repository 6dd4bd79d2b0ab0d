# The panel window end to end in a real X server: the program against the
# simulator under xvfb-run, logged in with typed keys, a screenshot checked
# for its layout, hot keys with another program's window (xev) focused, the
# simulator's indications drawn without input (screenshots compared), a
# synthetic click checked on the simulator's side and a listen key's tone on
# the PulseAudio fixture's headset sink.
find_program(CP_XVFB_RUN xvfb-run)
find_program(CP_XDOTOOL xdotool)
find_program(CP_IMPORT import)
find_program(CP_COMPARE compare)
find_program(CP_XEV xev)
find_program(CP_PYTHON3_E2E python3)
if(CP_XVFB_RUN AND CP_XDOTOOL AND CP_IMPORT AND CP_COMPARE AND CP_XEV AND CP_PYTHON3_E2E
   AND TARGET controlpanel)
  add_test(NAME ui.WindowEndToEndUnderXvfb
           COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/window-e2e.sh ${CMAKE_BINARY_DIR}/bin)
  set_tests_properties(ui.WindowEndToEndUnderXvfb PROPERTIES TIMEOUT 180)
  if(CP_PULSE_DIR)
    # With the PulseAudio fixture the tone of a listen key is checked on the
    # headset sink too.
    set_tests_properties(ui.WindowEndToEndUnderXvfb PROPERTIES
      FIXTURES_REQUIRED pulse_server
      RESOURCE_LOCK pulse_server
      ENVIRONMENT "PULSE_SERVER=unix:${CP_PULSE_DIR}/run/pulse/native")
  endif()
else()
  message(STATUS "xvfb-run, xdotool, xev (x11-utils), ImageMagick or python3 missing: "
                 "ui.WindowEndToEndUnderXvfb not added")
endif()
