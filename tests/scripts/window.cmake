# The panel window end to end in a real X server: the program against the
# simulator under xvfb-run, logged in with typed keys, a screenshot checked
# for its layout, a synthetic click checked on the simulator's side.
find_program(CP_XVFB_RUN xvfb-run)
find_program(CP_XDOTOOL xdotool)
find_program(CP_IMPORT import)
find_program(CP_PYTHON3_E2E python3)
if(CP_XVFB_RUN AND CP_XDOTOOL AND CP_IMPORT AND CP_PYTHON3_E2E AND TARGET controlpanel)
  add_test(NAME ui.WindowEndToEndUnderXvfb
           COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/window-e2e.sh ${CMAKE_BINARY_DIR}/bin)
  set_tests_properties(ui.WindowEndToEndUnderXvfb PROPERTIES TIMEOUT 180)
else()
  message(STATUS "xvfb-run, xdotool, ImageMagick or python3 missing: "
                 "ui.WindowEndToEndUnderXvfb not added")
endif()
