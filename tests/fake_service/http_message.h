#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellorand::fake_service {

struct Header {
  std::string name;  // as the peer wrote it
  std::string value;
  bool operator==(const Header&) const = default;
};

// First value of a header, the name compared without regard to case.
std::optional<std::string> find_header(const std::vector<Header>& headers, std::string_view name);

struct MultipartPart {
  std::vector<Header> headers;              // in arrival order
  std::string name;                         // the Content-Disposition "name" parameter
  std::optional<std::string> filename;      // quoted-pairs undone; absent for a text part
  std::optional<std::string> content_type;  // absent when the part has no Content-Type
  std::string body;
};

// One request as it reached the server, kept for assertions.
struct RecordedRequest {
  std::uint64_t connection_id = 0;  // same id = same TCP connection
  std::string method;
  std::string target;  // the request target exactly as sent
  std::string path;    // target up to "?", still percent-encoded
  std::string query;   // raw text after "?", empty when there is none
  std::vector<std::pair<std::string, std::string>> query_pairs;  // form-decoded, in order
  std::vector<Header> headers;                                   // in the order they arrived
  std::string body;                                              // de-chunked
  std::vector<MultipartPart> parts;                              // filled for a multipart/form-data body

  std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
  std::vector<std::string> header_names() const;  // lower-cased, in arrival order
  const MultipartPart* part(std::string_view name) const;
  // The body parsed as JSON; nullopt when it is not JSON.
  std::optional<nlohmann::json> json() const;
};

// How the server misbehaves while answering.
enum class Fault {
  none,
  close_before_reply,   // read the request, then close without a byte of reply
  stall_after_headers,  // send the head (with the full Content-Length), then go silent
  stall_mid_body,       // send the head and the first half of the body, then go silent
  close_mid_body,       // send the head and the first half of the body, then close
  endless_body,         // a chunked reply whose body repeats forever, until the client goes away
  trickle_body,         // send the head, then the body two bytes at a time, `stall_for` (50 ms) apart
};

// A scripted reply.
struct Reply {
  int status = 200;
  std::vector<Header> headers;  // Content-Length is added unless given here
  std::string body;
  std::chrono::milliseconds delay{0};  // before anything is sent
  Fault fault = Fault::none;
  // How long a stall lasts; unset: until the client gives up or the server stops. A stall that ends
  // sends the rest of the reply normally, which makes a slow reply.
  std::optional<std::chrono::milliseconds> stall_for;

  static Reply json(const nlohmann::json& value, int status = 200);
  static Reply text(std::string body, int status = 200,
                    std::string content_type = "text/plain; charset=utf-8");
  static Reply empty(int status = 204);
  // A 2xx (by default) reply announced as JSON whose body does not parse.
  static Reply malformed_json(int status = 200);
  static Reply closed_connection();

  Reply& with_header(std::string name, std::string value);
  Reply& after(std::chrono::milliseconds wait);
  Reply& with_fault(Fault what, std::optional<std::chrono::milliseconds> stall = std::nullopt);
};

}  // namespace vellorand::fake_service
