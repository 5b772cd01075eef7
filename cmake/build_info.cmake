# Build constants: version, git identity, CI run facts and the service addresses.
set(VELLORAND_PRODUCTION_URL "https://api.vellorand.example" CACHE STRING "Production service address")
set(VELLORAND_BETA_URL "https://api.beta.vellorand.example" CACHE STRING "Beta service address")
set(VELLORAND_PRODUCTION_URL_2 "https://api2.vellorand.example" CACHE STRING "Second built-in production address")
set(VELLORAND_RELEASE_HOST "https://releases.vellorand.example" CACHE STRING "Release host")
set(VELLORAND_UPDATE_PUBKEY "" CACHE STRING "Update signing public key (minisign format)")
set(VELLORAND_RELEASE_TAG "" CACHE STRING "Release tag of this build, empty when none")
set(VELLORAND_BUILD_RUN_ID "" CACHE STRING "CI run id, empty when none")
set(VELLORAND_BUILD_RUN_ATTEMPT "" CACHE STRING "CI run attempt, empty when none")
set(VELLORAND_BUILD_ARTIFACT_NAME "" CACHE STRING "CI artifact name, empty when none")

find_package(Git QUIET)
set(VELLORAND_GIT_REF "")
set(VELLORAND_GIT_SHA "")
if(GIT_FOUND AND EXISTS ${CMAKE_SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --abbrev-ref HEAD WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                  OUTPUT_VARIABLE VELLORAND_GIT_REF OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                  OUTPUT_VARIABLE VELLORAND_GIT_SHA OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
# The service instance list: one document for the back-end's default address and the page's
# "/backend-instances.json".
set(VELLORAND_INSTANCE_LIST_FILE ${CMAKE_BINARY_DIR}/generated/backend-instances.json)
configure_file(${CMAKE_SOURCE_DIR}/cmake/backend-instances.json.in ${VELLORAND_INSTANCE_LIST_FILE} @ONLY)
file(READ ${VELLORAND_INSTANCE_LIST_FILE} VELLORAND_INSTANCE_LIST_JSON)
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_info.h.in ${CMAKE_BINARY_DIR}/generated/build_info.h @ONLY)
