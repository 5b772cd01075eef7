// What a build is released as: its version, the release host its update feeds come from and the public
// key that verifies its update packages. The program links release_identity.cpp, which takes them from
// the build settings (cmake/build_info.cmake); the update process test links builds of its own from the
// same objects with another object in its place (a test version, a loopback release host, a key of the
// test's), so the shipped program has no setting or variable that could change them.
#pragma once

#include <string_view>

namespace vellorand::shell {

struct ReleaseIdentity {
  std::string_view version;            // semantic version
  std::string_view release_host;       // scheme and host, no trailing "/"
  std::string_view update_public_key;  // Base64 of a minisign public-key file; empty: no update verifies
  // The test builds' release host is plain http on 127.0.0.1; only they fetch it outside a development
  // build.
  bool loopback_release_host = false;
};

// The same object for the whole run; any thread.
const ReleaseIdentity& release_identity();

}  // namespace vellorand::shell
