/*
 * Builds scripted replies and answers lookups on recorded requests. The reply factories fill a
 * fresh Reply, and the chained setters then adjust that same object before it is handed to a
 * route. Header lookups ignore ASCII case, while part names must match exactly.
 */
#include "fake_service/http_message.h"

#include <algorithm>

namespace vellorand::fake_service {
namespace {

// Sizes are compared first because std::equal takes no end for `b` and would read past a shorter
// one.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

std::optional<std::string> find_header(const std::vector<Header>& headers, std::string_view name) {
  for (const Header& h : headers) {
    if (iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

std::vector<std::string> RecordedRequest::header_names() const {
  std::vector<std::string> names;
  names.reserve(headers.size());
  for (const Header& h : headers) {
    std::string lower = h.name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    names.push_back(std::move(lower));
  }
  return names;
}

// The pointer refers into `parts`, so it is valid only while this request lives and `parts` is
// unchanged. The first of several parts with the same name wins.
const MultipartPart* RecordedRequest::part(std::string_view name) const {
  for (const MultipartPart& p : parts) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

std::optional<nlohmann::json> RecordedRequest::json() const {
  // With exceptions off, a syntax error comes back as a discarded value, which is kept apart from
  // a valid JSON `null`.
  auto parsed = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

Reply Reply::json(const nlohmann::json& value, int status) {
  return text(value.dump(), status, "application/json");
}

Reply Reply::text(std::string body, int status, std::string content_type) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers.push_back({"Content-Type", std::move(content_type)});
  return r;
}

Reply Reply::empty(int status) {
  Reply r;
  r.status = status;
  return r;
}

Reply Reply::malformed_json(int status) {
  // The string and the object are both left open, so no parser can accept the text as complete.
  return text(R"({"text": "cut off)", status, "application/json");
}

Reply Reply::closed_connection() {
  Reply r;
  r.fault = Fault::close_before_reply;
  return r;
}

// Appends without replacing: on a reply from text() or json(), a second Content-Type follows the
// first. The returned reference dies with a temporary Reply, so copy the result within the same
// expression.
Reply& Reply::with_header(std::string name, std::string value) {
  headers.push_back({std::move(name), std::move(value)});
  return *this;
}

Reply& Reply::after(std::chrono::milliseconds wait) {
  delay = wait;
  return *this;
}

// Leaving out `stall` also clears a duration set by an earlier call.
Reply& Reply::with_fault(Fault what, std::optional<std::chrono::milliseconds> stall) {
  fault = what;
  stall_for = stall;
  return *this;
}

}  // namespace vellorand::fake_service
