#pragma once

#include "fake_service/dev_user_routes.h"

namespace vellorand::fake_service {

// The release host's files, so that a development run given the dev service as its release host
// (VELLORAND_DEV_RELEASE_HOST) asks nothing of the real one:
//
//   GET /vellorand/updates/stable.json, /vellorand/updates/beta.json   update feeds for "windows-x86_64"
//   GET /vellorand/updates/{package}                                   the installer package they name
//   GET /vellorand/release-notes/index.fr.json and the one note it lists (any other: 404)
//   GET /vellorand/backend-instances.json                              the instance list: this service
//
// The packages are signed with a key pair the server makes at start: no build trusts it, so an install
// through the dev service fails its signature check, as it should.
void install_dev_release_routes(const AddRoute& add);

}  // namespace vellorand::fake_service
