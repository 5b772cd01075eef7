#pragma once

#include <functional>

#include "fake_service/fake_service.h"

namespace vellorand::fake_service {

using AddRoute = std::function<void(const char* method, const char* pattern, Handler handler)>;

// The per-user endpoints of the dev service, with their data kept in memory for the life of the
// server (seeded with a few plausible entries):
//
//   GET/POST /me/instruction-templates, PUT/DELETE /me/instruction-templates/{id}
//   GET/PUT  /me/instruction-settings   (active ids must name templates; at most five)
//   GET/POST /me/macros, PUT/DELETE /me/macros/{id}, POST /me/macros/suggest
//   GET  /content/feed?channel&locale, GET /content/items/{slug}?channel&locale,
//   POST /content/assets/{id}/access?channel, GET /content/assets/{id}/file
//                                       (a help article and a highlighted news item a day old)
//   POST /actions/feedback/generate-instruction
//   POST /public/account-login-requests, DELETE /me/device-token
//   POST /bug-reports                   (multipart "bundle_zip", "report_id", "title")
//
// Routes are added through `add`, so that they carry the dev service's request ids.
void install_dev_user_routes(const AddRoute& add);

}  // namespace vellorand::fake_service
