// The service's published content (help articles among it): the feed of a channel, one item by its
// slug, and access to an asset by its id.
#pragma once

#include <string>
#include <string_view>

#include "backend/command_frame.h"
#include "base/json_io.h"
#include "base/result.h"

namespace vellorand::backend {

inline constexpr std::string_view kInvalidContentSlug = "Invalid content slug";
inline constexpr std::string_view kInvalidContentAssetId = "Invalid content asset id";
inline constexpr std::string_view kMockContentAssetsUnavailable = "Mock content assets are unavailable";

// One or more bytes, each a-z, 0-9 or "-".
bool is_valid_content_slug(std::string_view slug);
// Exactly 64 bytes, each 0-9 or a-f.
bool is_valid_content_asset_id(std::string_view asset_id);

// Each: the mock answer with the mock back-end on (no validation, no lock, nothing sent); else
// "lock" on a poisoned `backend` lock; then the validation (so a poisoned lock wins over a bad slug);
// then one `request_content` call whose query values are sent as given, form-encoded. The reply's
// JSON value unchanged, or the `BackendError` JSON text.

// GET /content/feed?channel=…&locale=…
Result<json::Json> backend_content_feed(const ServiceCommandState& state, const std::string& channel,
                                        const std::string& locale);
// GET /content/items/<slug>?channel=…&locale=…
Result<json::Json> backend_content_item(const ServiceCommandState& state, const std::string& slug,
                                        const std::string& channel, const std::string& locale);
// POST /content/assets/<asset id>/access?channel=…, no body. Fails with the mock back-end on.
Result<json::Json> backend_content_asset_access(const ServiceCommandState& state, const std::string& asset_id,
                                                const std::string& channel);

json::Json content_item_mock_answer(const std::string& slug, const std::string& channel,
                                    const std::string& locale);

}  // namespace vellorand::backend
