// Which WebView2 runtime to load, decided the way the official loader decides, from what the machine holds:
// the folder a WEBVIEW2_BROWSER_EXECUTABLE_FOLDER override names (a fixed-version runtime), else the
// Evergreen runtime's version folder recorded under
// Software\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}, value "EBWebView", per
// user first, then per machine. A candidate counts when its client library exists and its version reaches
// the minimum. Pure: the caller reads the registry and the file system.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vellorand::webview2 {

// The oldest runtime that has every interface the host uses.
inline constexpr std::string_view kMinimumRuntimeVersion = "86.0.616.0";

struct RuntimeFacts {
  std::optional<std::filesystem::path> override_folder;  // WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, when set
  std::optional<std::filesystem::path> per_user;         // HKCU's EBWebView value
  std::optional<std::filesystem::path> per_machine;      // HKLM's (32-bit view) EBWebView value
  std::function<bool(const std::filesystem::path&)> file_exists;
};

struct RuntimeChoice {
  std::filesystem::path client_dll;  // <folder>\EBWebView\x64\EmbeddedBrowserWebView.dll
  std::string version;               // empty for an override folder whose name is no version
  bool fixed_version = false;        // the override's runtime, not the Evergreen one
};

enum class RuntimeProblem { kMissing, kTooOld, kOverrideUnusable };

struct RuntimeRefusal {
  RuntimeProblem problem;
  std::string message;  // in words, for the log and the notice
};

// The runtime to load, or why there is none. An override that does not hold a runtime is refused rather
// than silently replaced by the Evergreen one: whoever set it meant that runtime.
std::variant<RuntimeChoice, RuntimeRefusal> choose_runtime(const RuntimeFacts& facts,
                                                           std::string_view minimum = kMinimumRuntimeVersion);

// "120.0.2210.91" → {120, 0, 2210, 91}; none unless it is one to four dot-separated decimal numbers.
std::optional<std::vector<unsigned long>> parse_version(std::string_view text);

// <0, 0, >0 as a is older than, the same as, newer than b; missing parts count as 0.
int compare_versions(const std::vector<unsigned long>& a, const std::vector<unsigned long>& b);

}  // namespace vellorand::webview2
