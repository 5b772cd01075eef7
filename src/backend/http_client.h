// The HTTP client under the service client: libcurl with one shared connection cache.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/backend_error.h"

namespace vellorand::backend {

enum class HttpMethod { get, post, put, del };
std::string_view method_name(HttpMethod method);

struct HttpRequest {
  HttpMethod method = HttpMethod::get;
  std::string url;
  HeaderList headers;                         // sent in this order, after the few libcurl writes itself
  std::optional<std::string> body;            // its content type belongs in `headers`
  std::chrono::milliseconds timeout{60'000};  // total: connect, send, wait and read the whole reply
};

struct HttpResponse {
  std::uint16_t status = 0;
  HeaderList headers;  // names lower-cased, values trimmed, in arrival order
  std::string body;    // raw bytes; partial when the exchange failed while reading it

  std::optional<std::string> header(std::string_view lower_name) const;
};

struct HttpError {
  std::string message;     // libcurl's own text
  bool timed_out = false;  // the request's time-out elapsed, or the OS reported a time-out
};

// The result of one exchange. A failure after the reply head arrived keeps that head in `response`:
// the request was sent, only its body could not be read.
struct HttpOutcome {
  std::optional<HttpResponse> response;
  std::optional<HttpError> error;

  bool sent() const { return response.has_value(); }
  bool ok() const { return response && !error; }
};

// One libcurl share (connection cache, DNS cache, TLS sessions) used by every request made through
// it, so sequential requests to the service reuse their connection. The client sets nothing
// client-wide: libcurl's defaults hold (no redirects followed, the proxy taken from the environment's
// http_proxy / https_proxy / no_proxy, TLS peers verified). Safe for concurrent use.
class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Blocks the calling thread for the whole exchange (at most the request's time-out); a task of the
  // task runtime's lanes gives its place back meanwhile. A POST, PUT or DELETE goes out at most once:
  // when a reused connection closes before any reply byte, the request fails instead of going out
  // again on a new connection (a GET may). A proxy's refused CONNECT is a failure, never a reply.
  HttpOutcome perform(const HttpRequest& request) const;

 private:
  struct Share;
  std::unique_ptr<Share> share_;
};

}  // namespace vellorand::backend
