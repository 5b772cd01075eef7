// The service client value: where the service is, who is calling, and the shared HTTP client.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/http_client.h"

namespace vellorand::backend {

// Time-outs of the service requests (total time of one exchange). The defaults are the program's;
// tests shrink them so that a stalled service costs milliseconds.
struct RequestTimeouts {
  std::chrono::milliseconds standard{std::chrono::seconds(60)};      // every request without its own
  std::chrono::milliseconds text_action{std::chrono::seconds(300)};  // POST /actions/text
  // The recording upload; none: VELLORAND_TRANSCRIBE_TIMEOUT_SECS, read at each upload.
  std::optional<std::chrono::milliseconds> upload;
  std::chrono::milliseconds file_transcription{std::chrono::seconds(300)};  // a file the user picked
};

// Copies are independent except for the HTTP client, which they share (one connection cache for
// every copy). The application keeps one instance behind the `backend` lock; a request runs on a
// copy taken under the lock and used after it is released.
class BackendClient {
 public:
  // `BackendClient::new`: the base URL normalised, the credential kept as given (trimmed per request),
  // a new HTTP client, no device or session fields.
  static BackendClient create(std::string_view base_url, std::string api_key);

  [[nodiscard]] BackendClient with_device(std::optional<std::string> device_id,
                                          std::optional<std::string> device_platform,
                                          std::optional<std::string> device_label) const;
  [[nodiscard]] BackendClient with_session(std::optional<std::string> session_id,
                                           std::optional<std::string> app_version) const;
  [[nodiscard]] BackendClient with_timeouts(RequestTimeouts timeouts) const;
  BackendClient clone() const { return *this; }

  const std::string& base_url() const { return base_url_; }
  const std::string& api_key() const { return api_key_; }
  const std::optional<std::string>& device_id() const { return device_id_; }
  const std::optional<std::string>& device_platform() const { return device_platform_; }
  const std::optional<std::string>& device_label() const { return device_label_; }
  const std::optional<std::string>& session_id() const { return session_id_; }
  const std::optional<std::string>& app_version() const { return app_version_; }
  const RequestTimeouts& timeouts() const { return timeouts_; }
  std::uint64_t timeout_secs() const;

  const HttpClient& http() const { return *http_; }
  bool shares_http_client_with(const BackendClient& other) const { return http_ == other.http_; }

 private:
  BackendClient(std::string base_url, std::string api_key, std::shared_ptr<const HttpClient> http);

  std::string base_url_;  // always normalised: no trailing "/"
  std::string api_key_;
  std::optional<std::string> device_id_;
  std::optional<std::string> device_platform_;
  std::optional<std::string> device_label_;
  std::optional<std::string> session_id_;
  std::optional<std::string> app_version_;
  RequestTimeouts timeouts_;
  std::shared_ptr<const HttpClient> http_;
};

// Trimmed, every trailing "/" removed, "https://" put in front unless it begins with "http://" or
// "https://" (case-sensitive). Nothing else is checked.
std::string normalize_base_url(std::string_view base_url);

}  // namespace vellorand::backend
