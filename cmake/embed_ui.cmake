# Compresses every file of dist/ with Brotli and compiles them into one generated source.
# dist/ is produced by `npm run build` in ui/ (run.sh and test.sh run it first).
set(UI_DIST_DIR ${CMAKE_SOURCE_DIR}/dist)
set(EMBEDDED_UI_SOURCE ${CMAKE_BINARY_DIR}/generated/embedded_files.cpp)
find_program(BROTLI_EXECUTABLE brotli REQUIRED)
find_program(SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
file(GLOB_RECURSE UI_DIST_FILES CONFIGURE_DEPENDS ${UI_DIST_DIR}/*)
if(NOT UI_DIST_FILES)
  message(FATAL_ERROR "dist/ is empty: build the web interface first (cd ui && npm ci && npm run build)")
endif()
add_custom_command(
  OUTPUT ${EMBEDDED_UI_SOURCE}
  COMMAND ${SYSTEM_PYTHON} ${CMAKE_SOURCE_DIR}/cmake/generate_embedded.py ${UI_DIST_DIR} ${EMBEDDED_UI_SOURCE} ${BROTLI_EXECUTABLE}
  DEPENDS ${UI_DIST_FILES} ${CMAKE_SOURCE_DIR}/cmake/generate_embedded.py
  COMMENT "Embedding the web interface")
add_custom_target(embedded_ui DEPENDS ${EMBEDDED_UI_SOURCE})
