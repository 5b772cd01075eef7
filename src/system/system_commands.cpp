/*
 * Implements the page's system commands as free functions over the opener, the process arguments
 * and the service client, and registers a thin handler for each. The three opening commands check
 * their input first, then hand it to the opener and turn its outcome into success or an error text
 * through one shared helper. The other commands only compute an answer, from the arguments, the
 * client's identity or fixed values. Handlers keep what they need from set-up, while the service
 * client is reached under its lock at the time of the call.
 */
#include "system/system_commands.h"

#include <openssl/evp.h>

#include <array>
#include <filesystem>

#include "base/env.h"
#include "base/utf8.h"
#include "settings/runtime_identity.h"

namespace vellorand::system {

namespace {

namespace fs = std::filesystem;

// A helper that could not start, or ended with another code than 0; still running counts as opened.
Result<void> judged(const platform::OsResult<platform::OpenOutcome>& outcome, std::string_view start_failure,
                    std::string_view exit_failure) {
  // Two failures, two texts: a helper that never started carries the system's message, one that
  // ended badly its code, as in "Failed to open URL (exit status: exit code: 2)". An absent code
  // passes as success.
  if (!outcome.ok()) return Err{std::string(start_failure) + outcome.error().message};
  const auto& code = outcome.value().exit_code;
  if (code && *code != 0) {
    return Err{std::string(exit_failure) + " (exit status: exit code: " + std::to_string(*code) + ")"};
  }
  return {};
}

// Matches whole words in lower case only, so the caller lowers them first. Anything else, the
// empty word included, gives none, which lets the caller tell "off" from "not understood".
std::optional<bool> flag_word(std::string_view word) {
  for (const char* on : {"1", "true", "yes", "on"}) {
    if (word == on) return true;
  }
  for (const char* off : {"0", "false", "no", "off"}) {
    if (word == off) return false;
  }
  return std::nullopt;
}

}  // namespace

Result<void> open_external_url(platform::Opener& opener, std::string_view url) {
  const std::string_view trimmed = env::trim_unicode(url);
  if (trimmed.empty()) return Err{"URL is empty"};
  // The lowered copy serves the scheme test alone. The opener gets the trimmed original, since the
  // path and query of a link can depend on letter case.
  const std::string lower = env::ascii_lower(trimmed);
  if (!lower.starts_with("http://") && !lower.starts_with("https://")) {
    return Err{"Only http/https URLs are allowed"};
  }
  return judged(opener.open_url(trimmed), "Failed to launch URL: ", "Failed to open URL");
}

Result<void> open_log_folder(platform::Opener& opener, const std::optional<std::string>& log_dir) {
  if (!log_dir) return Err{"The client log directory is unavailable"};
  // With the error code overload a failed query does not throw; it yields false and ends in the
  // same error as a missing folder.
  std::error_code ec;
  if (!fs::is_directory(utf8::to_path(*log_dir), ec))
    return Err{"The client log directory does not exist: " + *log_dir};
  return judged(opener.open_folder(utf8::to_path(*log_dir)),
                "Failed to open client log directory: ", "Failed to open client log directory");
}

Result<void> reveal_in_file_manager(platform::Opener& opener, std::string_view path) {
  const std::string trimmed(env::trim_unicode(path));
  if (trimmed.empty()) return Err{"Path is empty"};
  std::error_code ec;
  if (!fs::exists(utf8::to_path(trimmed), ec)) return Err{"Path does not exist"};
  return judged(opener.reveal(utf8::to_path(trimmed)),
                "Failed to open file manager: ", "Failed to open file manager");
}

bool advanced_settings_flag(std::span<const std::string> args) {
  bool enabled = false;
  // Starts at 1 to skip the program path. Later arguments overwrite earlier ones:
  // "--advanced-settings" then "--show-advanced-settings=off" ends false, while a following
  // "=maybe" would change nothing.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string arg = env::ascii_lower(env::trim_unicode(args[i]));
    for (std::string_view option : {"--show-advanced-settings", "--advanced-settings"}) {
      if (arg == option) {
        enabled = true;
      } else if (arg.size() > option.size() && arg.starts_with(option) && arg[option.size()] == '=') {
        if (auto word = flag_word(std::string_view(arg).substr(option.size() + 1))) enabled = *word;
      }
    }
  }
  return enabled;
}

std::string content_cache_scope(const backend::BackendClient& client) {
  std::string bytes = client.base_url();
  // The zero bytes mark where one field ends: without them "ab" + "c" and "a" + "bc" would hash
  // alike. A client without a device id gives the same scope as one whose id is empty.
  bytes.push_back('\0');
  bytes += client.api_key();
  bytes.push_back('\0');
  bytes += client.device_id().value_or("");
  // The buffer has room for the largest digest OpenSSL produces; SHA-256 fills 32 bytes of it, and
  // the loop below follows the reported length.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, so the byte 0xa7 becomes "a7".
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0f]);
  }
  return hex;
}

json::OrderedJson platform_capabilities(const std::string& api_key_storage_mode) {
  json::OrderedJson out = json::OrderedJson::object();
  out["platform"] = "windows";
  // The one member that varies between calls; the rest are constants, and nothing is probed here.
  out["api_key_storage_mode"] = api_key_storage_mode;
  out["supports_global_hotkeys"] = true;
  out["supports_modifier_double_tap"] = true;
  out["supports_text_injection"] = true;
  out["supports_speechmike"] = true;
  out["supported_double_tap_keys"] = {"ctrl", "alt", "shift"};
  out["requires_accessibility_permission"] = false;
  out["requires_input_monitoring_permission"] = false;
  out["requires_microphone_permission"] = false;
  out["accessibility_permission_granted"] = true;
  out["input_monitoring_permission_granted"] = true;
  out["microphone_permission_granted"] = true;
  out["microphone_permission_status"] = "authorized";
  return out;
}

void register_system_commands(command_registry::Registrar& r, const SystemCommandEnv& env,
                              const command_registry::Reach<backend::ServiceCommandState>& service) {
  using command_registry::CommandArgs;
  using command_registry::CommandContext;
  using command_registry::CommandResult;
  using command_registry::reply;
  // Handlers run after this function has returned, so each captures its own copy of what it uses
  // instead of the env reference.
  const auto opener = env.platform.opener;
  r.plain("open_external_url", [opener](const CommandContext&, const CommandArgs& a) {
    return reply(open_external_url(*opener, a.string("url")));
  });
  r.plain("open_log_folder", [opener, log_dir = env.log_dir](const CommandContext&, const CommandArgs&) {
    return reply(open_log_folder(*opener, log_dir));
  });
  r.plain("reveal_in_file_manager", [opener](const CommandContext&, const CommandArgs& a) {
    return reply(reveal_in_file_manager(*opener, a.string("path")));
  });
  // Nothing to ask on Windows: the page's permission steps succeed at once.
  for (const char* name : {"open_accessibility_settings", "open_microphone_settings",
                           "request_microphone_permission", "request_input_monitoring_permission"}) {
    r.plain(name, [](const CommandContext&, const CommandArgs&) -> CommandResult {
      return json::OrderedJson(true);
    });
  }
  r.plain(
      "get_platform_capabilities",
      [credentials = env.platform.credentials](const CommandContext&, const CommandArgs&) -> CommandResult {
        return platform_capabilities(settings::api_key_storage_mode(*credentials));
      });
  r.plain("is_advanced_settings_enabled",
          [args = env.process_args](const CommandContext&, const CommandArgs&) -> CommandResult {
            // The list returned by args() is a temporary that lives until the call ends, long
            // enough for the span over it.
            return json::OrderedJson(advanced_settings_flag(args()));
          });
  r.with(service, "backend_content_cache_scope",
         [](backend::ServiceCommandState& view, const CommandArgs&) -> CommandResult {
           // The guard is held until the hash is done, so address, key and device id belong to the
           // same state of the client.
           auto client = view.backend.lock();
           if (!client.ok()) return Err{std::string(backend::kBackendLockError)};
           return json::OrderedJson(content_cache_scope(client->get()));
         });
}

}  // namespace vellorand::system
