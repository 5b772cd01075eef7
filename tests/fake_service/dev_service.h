#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "fake_service/fake_service.h"

namespace vellorand::fake_service {

// In-memory stand-in for the service's endpoints, for the default run and for tests that want a
// plausible service rather than a scripted route. Install it first; routes added afterwards win.
//
//   POST /transcriptions    multipart "file" (+ "profile_id", "audio_input_device", and a file
//                           transcription's "duration_seconds", echoed as a number) -> transcription
//   POST /actions/text      {"profile_id", "text"} -> the rewritten text
//   GET  /profiles          the user's profiles
//   GET  /profiles/default  the default dictation profile
//   GET  /health, /version
//   the dictation context and context vocabulary endpoints (dev_context_service.h)
//   the per-user endpoints of dev_user_routes.h (templates, settings, macros, content, ...)
//   the cloud sync endpoints of dev_sync_routes.h
//   the release host's update feeds and release notes (dev_release_routes.h)
//   and the mobile dictation listener's socket with a page to dictate from (dev_remote_dictation.h)
//
// Every reply carries an `x-request-id`. Requests without a credential are accepted: the default
// run has no account.
void install_dev_routes(FakeService& service);

// The text action's rewrite: white space runs collapsed, ends trimmed, first letter upper-cased
// (ASCII), and a final period added when the text ends in a letter or digit.
std::string dev_rewrite(std::string_view text);

}  // namespace vellorand::fake_service
