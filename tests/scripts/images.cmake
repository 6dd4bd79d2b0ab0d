# The committed images of the panel must be exactly what their generator draws:
# resources/images/generate.py --check renders every source again into a
# temporary folder and compares the bytes. Needs Python 3 and rsvg-convert
# (librsvg2-bin, installed by scripts/install-deps.sh).
find_program(CP_RSVG_CONVERT rsvg-convert)
find_program(CP_PYTHON3 python3)
if(CP_RSVG_CONVERT AND CP_PYTHON3)
  add_test(NAME images.RegeneratedImagesAreIdentical
           COMMAND ${CP_PYTHON3} ${PROJECT_SOURCE_DIR}/resources/images/generate.py --check
                   --rsvg ${CP_RSVG_CONVERT})
  set_tests_properties(images.RegeneratedImagesAreIdentical PROPERTIES TIMEOUT 300)
else()
  message(STATUS "rsvg-convert or python3 not found: images.RegeneratedImagesAreIdentical not added")
endif()
