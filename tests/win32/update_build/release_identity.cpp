// The update process test's builds of vellorand.exe: the same objects as the program with this in place
// of src/shell/release_identity.cpp. The values come from the build (cmake/win32_update_test.cmake): a
// test version, the test's loopback release host and the public key of a key pair made for the tests.
#include "shell/release_identity.h"

namespace vellorand::shell {

const ReleaseIdentity& release_identity() {
  static constexpr ReleaseIdentity identity{.version = VELLORAND_TEST_VERSION,
                                            .release_host = VELLORAND_TEST_RELEASE_HOST,
                                            .update_public_key = VELLORAND_TEST_UPDATE_PUBKEY,
                                            .loopback_release_host = true};
  return identity;
}

}  // namespace vellorand::shell
