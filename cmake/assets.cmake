# Embedded front-end assets: the front-end is built by Vite into the build tree (so Debug and Release
# never race over one folder), and every file of it is Brotli-compressed at build time into a C++ table
# that the shell serves, with the service instance list of the build (cmake/build_info.cmake) beside
# them. A C++-only build may ask for the placeholder page instead; it is never chosen silently.
option(VELLORAND_FRONTEND_PLACEHOLDER "Embed the placeholder page instead of building the front-end" OFF)

set(VELLORAND_FRONTEND_DIR ${CMAKE_SOURCE_DIR}/frontend)
set(VELLORAND_PLACEHOLDER_DIR ${CMAKE_SOURCE_DIR}/frontend-placeholder)

if(VELLORAND_FRONTEND_PLACEHOLDER)
  file(GLOB_RECURSE VELLORAND_ASSET_FILES CONFIGURE_DEPENDS ${VELLORAND_PLACEHOLDER_DIR}/*)
  set(VELLORAND_ASSET_ROOT ${VELLORAND_PLACEHOLDER_DIR})
  set(VELLORAND_ASSET_PLACEHOLDER 1)
  message(STATUS "Embedding the placeholder page (VELLORAND_FRONTEND_PLACEHOLDER=ON)")
else()
  find_program(VELLORAND_NPM npm)
  set(installed_lock ${VELLORAND_FRONTEND_DIR}/node_modules/.package-lock.json)
  # The same freshness test as scripts/install-deps: node_modules newer than the lock file.
  if(NOT VELLORAND_NPM OR NOT EXISTS ${installed_lock}
     OR ${VELLORAND_FRONTEND_DIR}/package-lock.json IS_NEWER_THAN ${installed_lock})
    message(FATAL_ERROR
      "The front-end cannot be built: npm or frontend/node_modules is missing or older than "
      "frontend/package-lock.json. Run scripts/install-deps, or configure with "
      "-DVELLORAND_FRONTEND_PLACEHOLDER=ON for a C++-only build that embeds a placeholder page.")
  endif()
  # Re-checked at each configure, so that a re-installed node_modules is seen.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${installed_lock}
                                                                ${VELLORAND_FRONTEND_DIR}/package-lock.json)

  file(GLOB_RECURSE frontend_sources CONFIGURE_DEPENDS ${VELLORAND_FRONTEND_DIR}/src/*
       ${VELLORAND_FRONTEND_DIR}/public/*)
  list(APPEND frontend_sources ${VELLORAND_FRONTEND_DIR}/index.html ${VELLORAND_FRONTEND_DIR}/package.json
       ${VELLORAND_FRONTEND_DIR}/package-lock.json ${VELLORAND_FRONTEND_DIR}/vite.config.ts
       ${VELLORAND_FRONTEND_DIR}/tsconfig.json)
  set(VELLORAND_ASSET_ROOT ${CMAKE_BINARY_DIR}/frontend-dist)
  set(frontend_stamp ${CMAKE_BINARY_DIR}/frontend-dist.stamp)
  set(bin ${VELLORAND_FRONTEND_DIR}/node_modules/.bin)
  add_custom_command(
    OUTPUT ${frontend_stamp}
    COMMAND ${bin}/tsc --noEmit -p tsconfig.json
    COMMAND ${bin}/vite build --logLevel warn --outDir ${VELLORAND_ASSET_ROOT} --emptyOutDir
    COMMAND ${CMAKE_COMMAND} -E touch ${frontend_stamp}
    DEPENDS ${frontend_sources}
    WORKING_DIRECTORY ${VELLORAND_FRONTEND_DIR}
    COMMENT "Building the front-end into ${VELLORAND_ASSET_ROOT}"
    VERBATIM)
  set(VELLORAND_ASSET_FILES ${frontend_stamp})
  set(VELLORAND_ASSET_PLACEHOLDER 0)
endif()

if(CMAKE_CROSSCOMPILING)
  # The embedder runs during the build, so it is built for the build machine, against that machine's
  # Brotli (not the target prefix that PKG_CONFIG_LIBDIR names for the rest of this build).
  find_program(VELLORAND_HOST_CXX NAMES c++ g++ REQUIRED)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=PKG_CONFIG_LIBDIR --unset=PKG_CONFIG_PATH
                          pkg-config --cflags --libs libbrotlienc
                  OUTPUT_VARIABLE host_brotli OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE host_brotli_rc)
  if(NOT host_brotli_rc EQUAL 0)
    message(FATAL_ERROR "The build machine's Brotli (libbrotli-dev) is needed to embed the assets")
  endif()
  separate_arguments(host_brotli UNIX_COMMAND "${host_brotli}")
  set(VELLORAND_EMBEDDER ${CMAKE_BINARY_DIR}/host/vellorand_embed_assets)
  add_custom_command(
    OUTPUT ${VELLORAND_EMBEDDER}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host
    COMMAND ${VELLORAND_HOST_CXX} -std=c++20 -O1 ${CMAKE_SOURCE_DIR}/cmake/embed_assets.cpp -o ${VELLORAND_EMBEDDER}
            ${host_brotli}
    DEPENDS ${CMAKE_SOURCE_DIR}/cmake/embed_assets.cpp
    COMMENT "Building the asset embedder for the build machine"
    VERBATIM)
else()
  add_executable(vellorand_embed_assets ${CMAKE_SOURCE_DIR}/cmake/embed_assets.cpp)
  target_link_libraries(vellorand_embed_assets PRIVATE PkgConfig::BROTLI)
  set(VELLORAND_EMBEDDER vellorand_embed_assets)
endif()

set(VELLORAND_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets_data.cpp)
add_custom_command(
  OUTPUT ${VELLORAND_ASSETS_CPP}
  COMMAND ${VELLORAND_EMBEDDER} ${VELLORAND_ASSET_ROOT} ${VELLORAND_ASSETS_CPP} ${VELLORAND_ASSET_PLACEHOLDER}
          ${VELLORAND_INSTANCE_LIST_FILE}
  DEPENDS ${VELLORAND_EMBEDDER} ${VELLORAND_ASSET_FILES} ${VELLORAND_INSTANCE_LIST_FILE}
  COMMENT "Embedding front-end assets from ${VELLORAND_ASSET_ROOT}"
  VERBATIM)
target_sources(vellorand_core PRIVATE ${VELLORAND_ASSETS_CPP})

# The application icon (icons/icon.ico) as bytes, from which the shell takes the default window icon.
set(VELLORAND_ICON_FILE ${CMAKE_SOURCE_DIR}/icons/icon.ico)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VELLORAND_ICON_FILE})
file(READ ${VELLORAND_ICON_FILE} icon_hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," icon_bytes "${icon_hex}")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/app_icon_data.cpp
     CONTENT "// Generated from icons/icon.ico by cmake/assets.cmake.\n#include <string_view>\n\nnamespace vellorand::shell {\nnamespace {\nconst unsigned char kIcon[] = {${icon_bytes}};\n}  // namespace\nstd::string_view app_icon_resource() {\n  return {reinterpret_cast<const char*>(kIcon), sizeof kIcon};\n}\n}  // namespace vellorand::shell\n"
     @ONLY)
target_sources(vellorand_core PRIVATE ${CMAKE_BINARY_DIR}/generated/app_icon_data.cpp)
