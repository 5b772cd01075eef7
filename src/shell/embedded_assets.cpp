#include "shell/embedded_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "base/env.h"

namespace vellorand::shell {

namespace generated {
extern const EmbeddedAsset kAssets[];
extern const std::size_t kAssetCount;
extern const bool kPlaceholder;
}  // namespace generated

AssetTable embedded_assets() {
  return {generated::kAssets, generated::kAssetCount, generated::kPlaceholder};
}

const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view path) {
  for (std::size_t i = 0; i < table.count; ++i) {
    if (path == table.entries[i].path) return &table.entries[i];
  }
  return nullptr;
}

Result<std::string> decompress(const EmbeddedAsset& asset) {
  std::string out(asset.original_size, '\0');
  std::size_t decoded = out.size();
  auto status = BrotliDecoderDecompress(asset.brotli_size, asset.brotli, &decoded,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.original_size) {
    return Err{std::string("embedded asset ") + asset.path + " cannot be decompressed"};
  }
  return out;
}

namespace {

// The items of a list separated by `separator`, each trimmed, in the order given.
std::vector<std::string_view> list_items(std::string_view list, char separator) {
  std::vector<std::string_view> items;
  std::size_t pos = 0;
  while (pos <= list.size()) {
    auto end = list.find(separator, pos);
    items.push_back(env::trim_ascii(
        list.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos)));
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return items;
}

struct HeaderItem {
  std::string token;  // lower-cased
  bool refused;       // q=0
};

// The items of a comma-separated header value (Accept-Encoding, Accept-Language) in the order given.
std::vector<HeaderItem> header_items(std::string_view value) {
  std::vector<HeaderItem> items;
  for (auto item : list_items(value, ',')) {
    auto semi = item.find(';');
    bool refused = false;
    if (semi != std::string_view::npos) {
      auto params = env::ascii_lower(item.substr(semi + 1));
      params.erase(
          std::remove_if(params.begin(), params.end(), [](unsigned char c) { return std::isspace(c); }),
          params.end());
      // q=0, q=0.0, q=0.00 ... refuse the item.
      refused = params.rfind("q=0", 0) == 0 && params.find_first_not_of("0.", 2) == std::string::npos;
    }
    items.push_back({env::ascii_lower(env::trim_ascii(item.substr(0, semi))), refused});
  }
  return items;
}

// A cookie's value in a Cookie header, or "" when it is not there.
std::string_view cookie_value(std::string_view header, std::string_view name) {
  for (auto pair : list_items(header, ';')) {
    auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name)
      return env::trim_ascii(pair.substr(eq + 1));
  }
  return {};
}

bool lower_letters(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

}  // namespace

bool accepts_brotli(std::string_view accept_encoding) {
  for (const auto& item : header_items(accept_encoding)) {
    if (item.token == "br") return !item.refused;
  }
  return false;
}

const EmbeddedAsset* find_window_page(const AssetTable& table, std::string_view window,
                                      std::string_view cookie, std::string_view accept_language) {
  auto document = [&](std::string_view lang) -> const EmbeddedAsset* {
    if (!lower_letters(window) || !lower_letters(lang)) return nullptr;
    return find_asset(table, "/index." + std::string(window) + "." + std::string(lang) + ".html");
  };
  if (const auto* page = document(cookie_value(cookie, "vellorand_lang"))) return page;
  for (const auto& item : header_items(accept_language)) {
    if (item.refused) continue;
    // "de-AT" and "de_AT" read as "de", as the page reads them.
    if (const auto* page = document(std::string_view(item.token).substr(0, item.token.find_first_of("-_")))) {
      return page;
    }
  }
  return find_asset(table, "/index.html");
}

AssetResponse serve_asset(const AssetTable& table, const std::string& csp, const AssetRequest& request) {
  const bool window_page = request.path == "/" || request.path == "/index.html";
  const EmbeddedAsset* asset =
      window_page ? find_window_page(table, request.window, request.cookie, request.accept_language)
                  : find_asset(table, request.path);
  AssetResponse response;
  if (asset == nullptr) {
    response.status = 404;
    response.content_type = "text/plain";
    response.body = "not found";
    return response;
  }
  response.content_type = asset->content_type;
  response.headers = {{"Content-Security-Policy", csp},
                      {"X-Content-Type-Options", "nosniff"},
                      {"Cache-Control", "no-cache"},
                      {"Vary", window_page ? "Accept-Encoding, Accept-Language, Cookie" : "Accept-Encoding"}};
  if (accepts_brotli(request.accept_encoding)) {
    response.headers.emplace_back("Content-Encoding", "br");
    response.body = std::string_view(reinterpret_cast<const char*>(asset->brotli), asset->brotli_size);
    return response;
  }
  auto decoded = decompress(*asset);
  if (!decoded.ok()) {
    AssetResponse failure;
    failure.status = 500;
    failure.content_type = "text/plain";
    failure.decoded = std::make_shared<const std::string>(decoded.error());
    failure.body = *failure.decoded;
    return failure;
  }
  response.decoded = std::make_shared<const std::string>(std::move(decoded).value());
  response.body = *response.decoded;
  return response;
}

}  // namespace vellorand::shell
