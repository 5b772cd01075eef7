/*
 * Answers the shell's updater hook and assembles what update checks and installs run with.
 * environment_for_this_build gathers it once into an UpdaterEnvironment, which the service then
 * keeps; end_downloads and remove_stale_packages act on the download gate and folder held there. A
 * direct command from the page gets an error that names the two commands to use instead.
 */
#include "updater/updater_service.h"

#include "base/env.h"
#include "settings/backend_config.h"
#include "shell/app_config.h"
#include "shell/release_identity.h"
#include "updater/package_file.h"

namespace vellorand::updater {

Result<json::OrderedJson> UpdaterService::call(const std::string& command, const json::Json&) {
  return Err{"The updater's \"" + command +
             "\" is not available to the page: use the updater_check_channel and updater_install_channel "
             "commands"};
}

bool UpdaterService::end_downloads(std::chrono::milliseconds grace) const {
  return environment_.downloads->close(grace);
}

SweptPackages UpdaterService::remove_stale_packages() const {
  SweptPackages swept = updater::remove_stale_packages(environment_.download_folder);
  // With no download folder set, the first sweep has already covered the temporary folder;
  // sweeping it again would count a package still in use twice.
  if (!environment_.download_folder.empty()) {
    const SweptPackages earlier = updater::remove_stale_packages();
    swept.removed += earlier.removed;
    swept.in_use += earlier.in_use;
  }
  return swept;
}

UpdaterEnvironment environment_for_this_build(const shell::UpdaterSettings& settings,
                                              const std::string& current_version,
                                              std::shared_ptr<platform::InstallerRunner> installer,
                                              bool development_mode) {
  const bool development = shell::kDevBuild || development_mode;
  UpdaterEnvironment environment{
      .settings = settings,
      .config_json = shell::app_config_json(),
      .builtin_base = std::string(shell::release_identity().release_host) + "/vellorand/updates",
      .current_version = current_version,
      .endpoint_override = std::nullopt,
      .allow_loopback_http = development || shell::release_identity().loopback_release_host,
      .http = std::make_shared<const backend::HttpClient>(),
      .installer = std::move(installer)};
  // A feed named in the variable wins: once it is set, the release host below is not asked.
  // Outside development the variable is not read at all.
  if (development) environment.endpoint_override = env::env_nonblank(kDevEndpointVariable);
  // A development run's own release host holds its feeds too, unless a feed is named.
  if (!environment.endpoint_override) {
    if (auto host = settings::dev_release_host(development))
      environment.endpoint_override = *host + "/vellorand/updates/stable.json";
  }
  return environment;
}

}  // namespace vellorand::updater
