// The application configuration fixed at build time: identity, the two windows, the content-security
// policy, the updater settings and the development server.
#pragma once

#include <string>
#include <vector>

#include "shell/plugins.h"
#include "shell/window.h"

namespace vellorand::shell {

// A development build may load its pages from the front-end's development server and accepts calls
// from it; a release build never does.
#ifdef NDEBUG
inline constexpr bool kDevBuild = false;
#else
inline constexpr bool kDevBuild = true;
#endif

inline constexpr const char* kMainLabel = "main";
inline constexpr const char* kBadgeLabel = "badge";
inline constexpr int kDevServerPort = 5173;

struct AppConfig {
  std::string identifier;  // replaced by the development identifier in development mode
  std::string product_name;
  std::string version;
  std::string package_name;
  std::string authors;
  std::string description;
  std::string internal_package_name;
  std::string short_description;
  std::string long_description;
  std::vector<WindowConfig> windows;  // in creation order: "main", "badge"
  std::string csp;
  UpdaterSettings updater;
  std::string dev_url;  // the front-end's development server
};

// The configuration of this build.
const AppConfig& app_config();

// The content-security policy for a service whose production address is `production_url`
// ("https://api.vellorand.example"): its host and every sub-domain of its parent domain.
std::string build_csp(const std::string& production_url);

// The configuration document as JSON text (identity, windows, policy, updater and packaging), as the
// update check reads it.
const std::string& app_config_json();

}  // namespace vellorand::shell
