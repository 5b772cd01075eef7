# Embedded front-end assets: every file of frontend/dist/ (or, before the front-end is built, of the
# placeholder page in frontend-placeholder/) is Brotli-compressed at build time into a C++ table that
# the shell serves, with the service instance list of the build (cmake/build_info.cmake) beside them.
# The build never runs npm.
set(VELLORAND_DIST_DIR ${CMAKE_SOURCE_DIR}/frontend/dist)
set(VELLORAND_PLACEHOLDER_DIR ${CMAKE_SOURCE_DIR}/frontend-placeholder)

# Globbed with CONFIGURE_DEPENDS so that a dist/ appearing (or changing) later re-runs this choice.
file(GLOB_RECURSE VELLORAND_DIST_FILES CONFIGURE_DEPENDS ${VELLORAND_DIST_DIR}/*)
file(GLOB_RECURSE VELLORAND_PLACEHOLDER_FILES CONFIGURE_DEPENDS ${VELLORAND_PLACEHOLDER_DIR}/*)
if(EXISTS ${VELLORAND_DIST_DIR}/index.html)
  set(VELLORAND_ASSET_ROOT ${VELLORAND_DIST_DIR})
  set(VELLORAND_ASSET_FILES ${VELLORAND_DIST_FILES})
  set(VELLORAND_ASSET_PLACEHOLDER 0)
else()
  set(VELLORAND_ASSET_ROOT ${VELLORAND_PLACEHOLDER_DIR})
  set(VELLORAND_ASSET_FILES ${VELLORAND_PLACEHOLDER_FILES})
  set(VELLORAND_ASSET_PLACEHOLDER 1)
  message(STATUS "frontend/dist not built: embedding the placeholder page")
endif()

add_executable(vellorand_embed_assets ${CMAKE_SOURCE_DIR}/cmake/embed_assets.cpp)
target_link_libraries(vellorand_embed_assets PRIVATE PkgConfig::BROTLI)

set(VELLORAND_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets_data.cpp)
add_custom_command(
  OUTPUT ${VELLORAND_ASSETS_CPP}
  COMMAND vellorand_embed_assets ${VELLORAND_ASSET_ROOT} ${VELLORAND_ASSETS_CPP} ${VELLORAND_ASSET_PLACEHOLDER}
          ${VELLORAND_INSTANCE_LIST_FILE}
  DEPENDS vellorand_embed_assets ${VELLORAND_ASSET_FILES} ${VELLORAND_INSTANCE_LIST_FILE}
  COMMENT "Embedding front-end assets from ${VELLORAND_ASSET_ROOT}"
  VERBATIM)
target_sources(vellorand_core PRIVATE ${VELLORAND_ASSETS_CPP})
