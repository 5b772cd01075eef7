#include "backend/content.h"

#include <algorithm>

#include "backend/request.h"
#include "backend/service_call.h"

namespace vellorand::backend {
namespace {

constexpr std::size_t kAssetIdLength = 64;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The frame of these commands: mock answer, lock, then the validation, then the request.
template <class Mock, class Validate, class Send>
Result<json::Json> run_content_command(const ServiceCommandState& state, Mock&& mock, Validate&& validate,
                                       Send&& send) {
  if (state.mock_backend) return mock();
  auto client = clone_backend_client(state.backend);
  if (!client.ok()) return Err{client.error()};
  if (auto valid = validate(); !valid.ok()) return Err{valid.error()};
  return send(client.value()).into_result();
}

Result<void> no_validation() {
  return {};
}

}  // namespace

bool is_valid_content_slug(std::string_view slug) {
  return !slug.empty() && std::all_of(slug.begin(), slug.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || is_digit(c) || c == '-';
  });
}

bool is_valid_content_asset_id(std::string_view asset_id) {
  return asset_id.size() == kAssetIdLength && std::all_of(asset_id.begin(), asset_id.end(), [](char c) {
           return is_digit(c) || (c >= 'a' && c <= 'f');
         });
}

json::Json content_item_mock_answer(const std::string& slug, const std::string& channel,
                                    const std::string& locale) {
  return json::Json{
      {"asset_ids", json::Json::array()},
      {"assets", json::Json::array()},
      {"body_markdown", "# Mock help"},
      {"channel", channel},
      {"expires_at", nullptr},
      {"kind", "help"},
      {"locale", locale},
      {"priority", "info"},
      {"publish_at", "2026-01-01T00:00:00Z"},
      {"revision_id", 1},
      {"revision_number", 1},
      {"slug", slug},
      {"summary", ""},
      {"title", "Mock help"},
  };
}

Result<json::Json> backend_content_feed(const ServiceCommandState& state, const std::string& channel,
                                        const std::string& locale) {
  return run_content_command(
      state,
      [&] {
        return json::Json{{"channel", channel}, {"count", 0}, {"items", json::Json::array()}};
      },
      no_validation,
      [&](const BackendClient& client) {
        return request_content(client, HttpMethod::get, "/content/feed",
                               {{"channel", channel}, {"locale", locale}});
      });
}

Result<json::Json> backend_content_item(const ServiceCommandState& state, const std::string& slug,
                                        const std::string& channel, const std::string& locale) {
  return run_content_command(
      state, [&] { return content_item_mock_answer(slug, channel, locale); },
      [&]() -> Result<void> {
        if (!is_valid_content_slug(slug)) return Err{std::string(kInvalidContentSlug)};
        return {};
      },
      [&](const BackendClient& client) {
        // A valid slug needs no escaping; encoding keeps the path one segment whatever a check lets through.
        return request_content(client, HttpMethod::get, "/content/items/" + encode_path_segment(slug),
                               {{"channel", channel}, {"locale", locale}});
      });
}

Result<json::Json> backend_content_asset_access(const ServiceCommandState& state, const std::string& asset_id,
                                                const std::string& channel) {
  if (state.mock_backend) return Err{std::string(kMockContentAssetsUnavailable)};
  return run_content_command(
      state, [] { return json::Json(); },
      [&]() -> Result<void> {
        if (!is_valid_content_asset_id(asset_id)) return Err{std::string(kInvalidContentAssetId)};
        return {};
      },
      [&](const BackendClient& client) {
        return request_content(client, HttpMethod::post,
                               "/content/assets/" + encode_path_segment(asset_id) + "/access",
                               {{"channel", channel}});
      });
}

}  // namespace vellorand::backend
