# The update process test's two builds of vellorand.exe, "A" and "B" (tests/win32/update.e2e.mjs): the
# program's objects linked once more each, with tests/win32/update_build/release_identity.cpp in place of
# the build's release identity: a test version, the test's loopback release host and the public key of a
# key pair the test made. No second compile of the program; never packaged for release. Only with
# -DVELLORAND_UPDATE_TEST_KEY=<minisign public-key file> (scripts/test-win32 makes the pair).
set(VELLORAND_UPDATE_TEST_KEY "" CACHE FILEPATH "Public-key file of the update test's key pair (tests only)")
set(VELLORAND_UPDATE_TEST_RELEASE_HOST "http://127.0.0.1:47613"
    CACHE STRING "Loopback release host of the update test's builds (tests only)")
if(NOT VELLORAND_UPDATE_TEST_KEY)
  return()
endif()
if(NOT VELLORAND_UPDATE_TEST_RELEASE_HOST MATCHES "^http://127\\.0\\.0\\.1:[0-9]+$")
  message(FATAL_ERROR "VELLORAND_UPDATE_TEST_RELEASE_HOST must be http://127.0.0.1:<port>")
endif()
# The configured key is the Base64 of the whole public-key file, as the updater's setting holds it.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VELLORAND_UPDATE_TEST_KEY})
execute_process(COMMAND base64 -w0 ${VELLORAND_UPDATE_TEST_KEY} OUTPUT_VARIABLE update_test_pubkey
                RESULT_VARIABLE base64_status)
if(NOT base64_status EQUAL 0 OR update_test_pubkey STREQUAL "")
  message(FATAL_ERROR "cannot read the update test key ${VELLORAND_UPDATE_TEST_KEY}")
endif()

set(update_test_versions "")
foreach(build a b)
  if(build STREQUAL "a")
    set(version "${PROJECT_VERSION}-update-test.1")
  else()
    set(version "${PROJECT_VERSION}-update-test.2")
  endif()
  add_executable(vellorand_update_${build} src/main.cpp tests/win32/update_build/release_identity.cpp
                                           ${CMAKE_BINARY_DIR}/generated/vellorand.rc)
  target_link_libraries(vellorand_update_${build} PRIVATE vellorand_core)
  target_compile_definitions(
    vellorand_update_${build}
    PRIVATE VELLORAND_TEST_VERSION="${version}" VELLORAND_TEST_RELEASE_HOST="${VELLORAND_UPDATE_TEST_RELEASE_HOST}"
            VELLORAND_TEST_UPDATE_PUBKEY="${update_test_pubkey}")
  string(APPEND update_test_versions "${build}=${version}\n")
endforeach()
# What the test reads: each build's version and the release host they fetch from.
file(WRITE ${CMAKE_BINARY_DIR}/update-test/builds.txt
     "${update_test_versions}release_host=${VELLORAND_UPDATE_TEST_RELEASE_HOST}\n")
