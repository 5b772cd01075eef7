/*
 * Builds the client value and its modified copies. create normalises the address and makes a new
 * HttpClient; each with_ method then copies the whole object, replaces its own group of fields and
 * returns the copy, so calls can be chained and the object they start from stays unchanged.
 */
#include "backend/backend_client.h"

#include "base/env.h"

namespace vellorand::backend {

std::string normalize_base_url(std::string_view base_url) {
  std::string_view url = env::trim_unicode(base_url);
  while (url.ends_with('/')) url.remove_suffix(1);
  if (url.starts_with("http://") || url.starts_with("https://")) return std::string(url);
  return "https://" + std::string(url);
}

BackendClient::BackendClient(std::string base_url, std::string api_key,
                             std::shared_ptr<const HttpClient> http)
    : base_url_(std::move(base_url)), api_key_(std::move(api_key)), http_(std::move(http)) {}

BackendClient BackendClient::create(std::string_view base_url, std::string api_key) {
  return BackendClient(normalize_base_url(base_url), std::move(api_key),
                       std::make_shared<const HttpClient>());
}

BackendClient BackendClient::with_device(std::optional<std::string> device_id,
                                         std::optional<std::string> device_platform,
                                         std::optional<std::string> device_label) const {
  BackendClient out = *this;
  // The three fields are replaced together: an absent argument clears its field instead of keeping
  // the earlier value.
  out.device_id_ = std::move(device_id);
  out.device_platform_ = std::move(device_platform);
  out.device_label_ = std::move(device_label);
  return out;
}

BackendClient BackendClient::with_session(std::optional<std::string> session_id,
                                          std::optional<std::string> app_version) const {
  BackendClient out = *this;
  out.session_id_ = std::move(session_id);
  out.app_version_ = std::move(app_version);
  return out;
}

BackendClient BackendClient::with_timeouts(RequestTimeouts timeouts) const {
  BackendClient out = *this;
  out.timeouts_ = timeouts;
  return out;
}

std::uint64_t BackendClient::timeout_secs() const {
  // The cast drops fractions of a second: the default 60000 ms gives 60, 1500 ms gives 1 and 200
  // ms gives 0.
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(timeouts_.standard).count());
}

}  // namespace vellorand::backend
