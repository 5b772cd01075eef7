#include "shell/release_identity.h"

#include <build_info.h>

namespace vellorand::shell {

const ReleaseIdentity& release_identity() {
  static constexpr ReleaseIdentity identity{.version = build_info::kVersion,
                                            .release_host = build_info::kReleaseHost,
                                            .update_public_key = build_info::kUpdatePublicKey,
                                            .loopback_release_host = false};
  return identity;
}

}  // namespace vellorand::shell
