#include "backend/system_proxy_choice.h"

#include "base/env.h"
#include "base/log.h"

namespace vellorand::backend {
namespace {
constexpr std::size_t kMaxKeptHosts = 256;
}  // namespace

SystemProxyChoice::SystemProxyChoice(std::shared_ptr<platform::SystemProxy> system, Clock& clock,
                                     EnvLookup lookup)
    : system_(std::move(system)), clock_(clock), lookup_(std::move(lookup)) {}

std::optional<std::string> SystemProxyChoice::proxy_for(const std::string& url) {
  const auto target = url_target(url);
  if (!target || environment_names_proxy(target->scheme, lookup_)) return std::nullopt;
  const std::string key = target->scheme + "://" + target->host + ":" + std::to_string(target->port);
  const auto now = clock_.now();
  std::optional<std::optional<std::string>> before;
  if (auto choices = choices_.lock()) {
    const auto found = (*choices)->find(key);
    if (found != (*choices)->end() && found->second.until > now) return found->second.proxy;
    if (found != (*choices)->end()) before = found->second.proxy;
  }
  // Asked without the lock: the system may take seconds, and other hosts' requests go on meanwhile.
  auto proxy = ask_system(url, *target);
  // Said when a proxy is first taken for a host, and when the choice changes.
  if (before ? *before != proxy : proxy.has_value()) {
    log::get("app_lib::backend")
        ->info("Requests to {} go {} (Windows proxy settings)", key,
               proxy ? "through the proxy " + *proxy : "direct");
  }
  if (auto choices = choices_.lock()) {
    // Many hosts asked once each (base addresses tried in the settings) are not kept past their time.
    if ((*choices)->size() >= kMaxKeptHosts)
      std::erase_if(**choices, [now](const auto& entry) { return entry.second.until <= now; });
    (**choices)[key] = Choice{proxy, clock_.now() + kProxyChoiceLifetime};
  }
  return proxy;
}

std::optional<std::string> SystemProxyChoice::ask_system(const std::string& url, const UrlTarget& target) {
  const auto settings = system_->user_settings();
  if (!settings) return std::nullopt;
  if (settings->auto_detect || !settings->auto_config_url.empty()) {
    const auto found = system_->proxy_for_url(url, *settings);
    if (found) {
      if (found.value().direct || bypassed(found.value().bypass, target)) return std::nullopt;
      return proxy_for_scheme(found.value().proxy, target.scheme);
    }
    // As browsers do: without an answer from the automatic configuration, the fixed proxy if one is set.
    // No WPAD server on the network is the common case, not worth a warning.
    const auto level = settings->auto_config_url.empty() ? spdlog::level::debug : spdlog::level::warn;
    log::get("app_lib::backend")
        ->log(level, "Automatic proxy configuration gave no answer for {}://{}: {} (error {})", target.scheme,
              target.host, found.error().message, found.error().code);
  }
  if (settings->proxy.empty() || bypassed(settings->bypass, target)) return std::nullopt;
  return proxy_for_scheme(settings->proxy, target.scheme);
}

std::optional<std::string> system_proxy_for(const std::string& url) {
  // Never destroyed: a request's thread may still ask while the process exits.
  static SystemProxyChoice* const choice = new SystemProxyChoice(
      platform::system_proxy(), system_clock(), [](const char* name) { return env::env_var(name); });
  return choice->proxy_for(url);
}

}  // namespace vellorand::backend
