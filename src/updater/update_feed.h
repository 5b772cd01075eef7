// The release feed the update check reads, and the update it yields. Pure; any thread.
//
// A feed is a JSON object: "version" (a semantic version), optional "notes" and "pub_date" (RFC 3339),
// and "platforms" keyed by platform, each with "url" (the installer package) and "signature" (its
// minisign signature as Base64 text). A feed without "platforms" gives "url" and "signature" at its top
// level instead.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json_io.h"
#include "base/result.h"
#include "updater/semver.h"

namespace vellorand::updater {

// The only platform this program installs on.
inline constexpr std::string_view kPlatformKey = "windows-x86_64";

// An update found by a check: what the install needs and what the page is told. The pending-update slot
// holds one.
struct Update {
  std::string current_version;
  std::string version;
  std::optional<std::string> date;  // already in the page's form (format_feed_date)
  std::optional<std::string> body;
  std::string download_url;
  std::string signature;
  json::Json raw_json;
};

// What the feed offers, as read.
struct RemoteRelease {
  SemVer version;
  std::string version_text;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string url;
  std::string signature;
};

struct FeedError {
  bool no_platform_entry = false;  // "platforms" has no entry for this platform
  std::string message;
};

// Reads a feed document; the error names what is wrong.
std::variant<RemoteRelease, FeedError> read_feed(const json::Json& document);

// An RFC 3339 time written as "2026-01-25 22:37:33.0 +00:00:00": the time in the feed's own offset,
// hour unpadded, the fraction with its significant digits (at least one), the offset with seconds.
// None when `rfc3339` is not such a time.
std::optional<std::string> format_feed_date(std::string_view rfc3339);

}  // namespace vellorand::updater
