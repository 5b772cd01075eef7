// The updater as the shell's plug-in hook: built once at start-up when the updater plug-in is registered
// (never for a packaged build), holding what every check and install needs: the configuration's
// updater settings and document, the running version, the development feed override, the updater's own
// HTTP client and the installer. The page's direct "plugin:updater|*" calls are refused: the page goes
// through `updater_check_channel` and `updater_install_channel`. Immutable after construction; any
// thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "backend/http_client.h"
#include "platform/installer_runner.h"
#include "shell/plugins.h"
#include "updater/download_gate.h"
#include "updater/download_pace.h"
#include "updater/package_file.h"

namespace vellorand::updater {

struct UpdaterEnvironment {
  shell::UpdaterSettings settings;
  std::string config_json;      // the embedded configuration document
  std::string builtin_base;     // the release host's "/vellorand/updates"
  std::string current_version;  // the configuration's version
  // Development builds and development mode only: replaces the configured endpoint
  // (VELLORAND_DEV_UPDATER_ENDPOINT, else the stable feed of settings::dev_release_host).
  std::optional<std::string> endpoint_override;
  // Development builds and mode, and the test builds whose release host is on loopback: http to 127.0.0.1
  // or localhost.
  bool allow_loopback_http = false;
  std::shared_ptr<const backend::HttpClient> http;
  std::shared_ptr<platform::InstallerRunner> installer;
  // Where packages are downloaded and the installer is started from: a folder of the program's own;
  // empty: the temporary folder.
  std::filesystem::path download_folder{};
  PaceLimits download_pace{};
  std::shared_ptr<DownloadGate> downloads = std::make_shared<DownloadGate>();  // closed by the quit
};

inline constexpr const char* kDevEndpointVariable = "VELLORAND_DEV_UPDATER_ENDPOINT";

class UpdaterService final : public shell::UpdaterBackend {
 public:
  explicit UpdaterService(UpdaterEnvironment environment) : environment_(std::move(environment)) {}

  Result<json::OrderedJson> call(const std::string& command, const json::Json& args) override;
  const UpdaterEnvironment& environment() const { return environment_; }

  // At the quit: ends the running downloads (their files removed) and starts no more; waits up to
  // `grace` for them. True when none is left.
  bool end_downloads(std::chrono::milliseconds grace) const;
  // At the start: the packages earlier runs left behind, in the download folder and (as earlier versions
  // left them) in the temporary folder. Blocks on the disk.
  SweptPackages remove_stale_packages() const;

 private:
  UpdaterEnvironment environment_;
};

// The environment of this build: the embedded configuration, a new HTTP client, and in a development
// build or in development mode (`development_mode`, a release build started on a profile root as the
// default run does) the endpoint override or release host from the process environment; otherwise they
// are ignored. Safe in a release build: development mode refuses every install, and a package is checked
// against the build's own key wherever its feed came from.
UpdaterEnvironment environment_for_this_build(const shell::UpdaterSettings& settings,
                                              const std::string& current_version,
                                              std::shared_ptr<platform::InstallerRunner> installer,
                                              bool development_mode);

}  // namespace vellorand::updater
