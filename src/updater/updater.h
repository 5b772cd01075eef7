// The updater: checks one release feed, downloads and verifies the package it names, and hands the
// package to the installer. Built per use from the configuration's updater settings, one endpoint and
// an optional version comparator, as the shell's updater plug-in does.
//
// Requests go out through an HTTP client of the updater's own: they carry no credential, device, session
// or version header of the service. Redirects are not followed. Every method blocks its thread for the
// network; call them from a task, never with a lock held.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "backend/http_client.h"
#include "base/clock.h"
#include "base/result.h"
#include "platform/installer_runner.h"
#include "updater/download_gate.h"
#include "updater/download_pace.h"
#include "updater/package_file.h"
#include "updater/semver.h"
#include "updater/update_feed.h"

namespace vellorand::updater {

// Whether `offered` counts as an update of `running`.
using VersionComparator = std::function<bool(const SemVer& running, const SemVer& offered)>;

struct UpdaterOptions {
  std::string pubkey;            // the configured key; empty: nothing will verify
  std::string endpoint;          // the feed address
  std::string install_mode;      // "passive"
  std::string current_version;   // the running version
  VersionComparator comparator;  // none: only a higher precedence counts
  // Development builds also accept http to 127.0.0.1 or localhost (the dev service); otherwise only
  // https is fetched.
  bool allow_loopback_http = false;
  std::chrono::milliseconds feed_timeout{30'000};
  std::chrono::seconds download_stall_limit{60};
  PaceLimits download_pace{};
  std::filesystem::path download_folder{};  // where the package is written; empty: the temporary folder
  std::shared_ptr<DownloadGate> downloads = nullptr;  // the quit's; none: a download ends only by itself
  Clock* clock = nullptr;                             // the pace's; none: the system's
};

struct CheckFailure {
  bool no_platform_entry = false;  // the feed has no entry for this platform: not an error to the user
  std::string message;
};

using CheckOutcome = std::variant<std::optional<Update>, CheckFailure>;

// Called with the size of the package bytes received since the last call and the announced total
// size: at the first piece, then at most every kProgressInterval, and once more for the rest at the end.
using ChunkCallback =
    std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> content_length)>;
using FinishCallback = std::function<void()>;

inline constexpr std::string_view kNoReleaseFound = "Could not fetch a valid release JSON from the remote";
inline constexpr std::string_view kDownloadEndedByQuit = "the download was ended by the program's quit";

// The largest package accepted: installers are tens of megabytes. A larger announced size is refused
// before any byte of the body is read.
inline constexpr std::size_t kMaxPackageBytes = 1024ull * 1024 * 1024;
// A download moves in pieces of a few kilobytes: the page hears of them a few times a second.
inline constexpr std::chrono::milliseconds kProgressInterval{250};

class Updater {
 public:
  // The endpoint must be an https URL (or, with `allow_loopback_http`, http to a loopback name); the
  // error is the description the command puts after its own text. The endpoint is parsed by libcurl.
  static Result<void> check_endpoint(std::string_view endpoint, bool allow_loopback_http);
  // Fails when the key is set but is not a minisign public key.
  static Result<Updater> build(UpdaterOptions options, std::shared_ptr<const backend::HttpClient> http);

  // GET the feed ("Accept: application/json"): 204 is no update, another non-2xx status or an
  // unreadable document a failure.
  CheckOutcome check() const;

  // GET the package ("Accept: application/octet-stream") into a file as it arrives, reporting pieces,
  // then verifies the file's signature. The verified file, or the failure's description (the file is
  // removed then): a download that falls under the pace's floor, or that the quit ends, fails.
  Result<PackageFile> download(const Update& update, const ChunkCallback& on_chunk,
                               const FinishCallback& on_finish) const;

  // Starts the installer of a verified package file in the configured mode.
  Result<void> install(const PackageFile& package, platform::InstallerRunner& runner) const;

 private:
  Updater(UpdaterOptions options, std::shared_ptr<const backend::HttpClient> http)
      : options_(std::move(options)), http_(std::move(http)) {}

  UpdaterOptions options_;
  std::shared_ptr<const backend::HttpClient> http_;
};

// The parser's description when `url` is not a URL.
std::optional<std::string> url_parse_error(std::string_view url);

}  // namespace vellorand::updater
