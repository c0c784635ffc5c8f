# The page's application bundle and its library files, built by esbuild.
set(VELMARIS_GEN_DIR ${CMAKE_BINARY_DIR}/gen)
set(VELMARIS_PAGE_LIBS
  ${VELMARIS_GEN_DIR}/lib/simple-mind-map.js
  ${VELMARIS_GEN_DIR}/lib/simple-mind-map.css
  ${VELMARIS_GEN_DIR}/lib/themes.js
  ${VELMARIS_GEN_DIR}/lib/viewer.js
  ${VELMARIS_GEN_DIR}/lib/formats.js
  ${VELMARIS_GEN_DIR}/lib/map-reader.js
  ${VELMARIS_GEN_DIR}/lib/map-reader-worker.js
  ${VELMARIS_GEN_DIR}/lib/poline-picker-0.13.1.min.js
  ${VELMARIS_GEN_DIR}/lib/purify.min.js)
set(VELMARIS_APP_BUNDLE ${VELMARIS_GEN_DIR}/app/app.js)
file(GLOB VELMARIS_ENGINE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/engine/*.js ${CMAKE_SOURCE_DIR}/ui/viewer/*.js
  ${CMAKE_SOURCE_DIR}/ui/formats/*.js ${CMAKE_SOURCE_DIR}/ui/map-reader/*.js ${CMAKE_SOURCE_DIR}/ui/app/*.js)

add_custom_command(
  OUTPUT ${VELMARIS_PAGE_LIBS} ${VELMARIS_APP_BUNDLE}
  COMMAND ${NODE_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/build-page-libs.mjs ${VELMARIS_GEN_DIR}
  DEPENDS ${VELMARIS_ENGINE_SOURCES}
          ${CMAKE_SOURCE_DIR}/ui/lib/s9.js
          ${CMAKE_SOURCE_DIR}/scripts/build-page-libs.mjs
          ${CMAKE_SOURCE_DIR}/package-lock.json
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  COMMENT "Bundling the mind-map engine and the page libraries"
  VERBATIM)
add_custom_target(page_libs DEPENDS ${VELMARIS_PAGE_LIBS} ${VELMARIS_APP_BUNDLE})
