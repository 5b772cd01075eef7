/*
 * Answers page requests from a table of Brotli-compressed files built into the program.
 * serve_asset picks an entry, by exact path or, for the window page, by window and language, and
 * then sends either the stored compressed bytes or a decompressed text. The choice between the two
 * depends on the request's Accept-Encoding and on whether an element with run addresses has to be
 * put into the page. The helpers that read the headers drop an item they cannot use and go on with
 * the rest. No state is kept between requests.
 */
#include "shell/embedded_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

#include "base/env.h"
#include "base/json_io.h"

namespace vellorand::shell {

namespace generated {
// The array's length is not known from this declaration, so kAssetCount has to travel with it.
extern const EmbeddedAsset kAssets[];
extern const std::size_t kAssetCount;
extern const bool kPlaceholder;
}  // namespace generated

AssetTable embedded_assets() {
  return {generated::kAssets, generated::kAssetCount, generated::kPlaceholder};
}

// The comparison is exact, so a path with other letter case or a query string finds nothing, and
// the first of two equal paths wins. The result points into the table's entries.
const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view path) {
  for (std::size_t i = 0; i < table.count; ++i) {
    if (path == table.entries[i].path) return &table.entries[i];
  }
  return nullptr;
}

Result<std::string> decompress(const EmbeddedAsset& asset) {
  // The buffer has exactly the recorded size: a stream that decodes to more fails for want of
  // room, and one that decodes to less is caught by the length check below.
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
  // Empty items are kept: "a,,b" gives "a", "" and "b", and an empty list gives one empty item.
  // The result therefore has at least one item, which header_items relies on when it calls
  // front(). The views point into `list`.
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
  double quality;     // 0 refuses the item
};

// A quality value ("0", "0.5", "1.000"), or none when it is not one.
std::optional<double> parse_quality(std::string_view text) {
  // Five characters are a digit, the point and three decimals. The next check refuses "05" and
  // "0.", where the point or the decimals are lacking.
  if (text.empty() || text.size() > 5 || (text[0] != '0' && text[0] != '1')) return std::nullopt;
  if (text.size() > 1 && (text[1] != '.' || text.size() == 2)) return std::nullopt;
  double value = text[0] - '0';
  double scale = 0.1;
  for (char c : text.substr(std::min<std::size_t>(text.size(), 2))) {
    // After a leading 1 only zeros may follow, which keeps the value within 0 to 1. "0.25" adds 2
    // * 0.1 and 5 * 0.01; "1.5" is refused.
    if (c < '0' || c > '9' || (text[0] == '1' && c != '0')) return std::nullopt;
    value += (c - '0') * scale;
    scale /= 10;
  }
  return value;
}

// The items of a comma-separated header value (Accept-Encoding, Accept-Language), by quality, the
// order given among equals. Parameters other than q are ignored; an item whose q is no quality value
// is left out, as one that is refused (q=0).
std::vector<HeaderItem> header_items(std::string_view value) {
  // "de-AT;q=0.8, en, fr;q=0" gives "en" (1.0) and then "de-at" (0.8); "fr" is dropped.
  std::vector<HeaderItem> items;
  for (auto item : list_items(value, ',')) {
    const auto parts = list_items(item, ';');
    // An item without q counts as 1. When q is given twice, the last one decides, even if it is
    // malformed.
    std::optional<double> quality = 1.0;
    for (std::size_t i = 1; i < parts.size(); ++i) {
      const auto eq = parts[i].find('=');
      if (eq != std::string_view::npos && env::ascii_lower(env::trim_ascii(parts[i].substr(0, eq))) == "q")
        quality = parse_quality(env::trim_ascii(parts[i].substr(eq + 1)));
    }
    if (parts.front().empty() || !quality || *quality <= 0) continue;
    items.push_back({env::ascii_lower(parts.front()), *quality});
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const HeaderItem& a, const HeaderItem& b) { return a.quality > b.quality; });
  return items;
}

// A cookie's value in a Cookie header, or "" when it is not there.
std::string_view cookie_value(std::string_view header, std::string_view name) {
  // The name must match in letter case, and the first match wins. Only the first '=' splits the
  // pair, so a value may contain more of them.
  for (auto pair : list_items(header, ';')) {
    auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name)
      return env::trim_ascii(pair.substr(eq + 1));
  }
  return {};
}

// Window and language become part of a table path in find_window_page, so only a to z pass; a dot,
// slash or digit makes the candidate fail.
bool lower_letters(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

}  // namespace

bool accepts_brotli(std::string_view accept_encoding) {
  // Refused items are already gone, so "br;q=0" counts as no. "*" is not taken for "br", and an
  // empty header means no as well.
  const auto items = header_items(accept_encoding);
  return std::any_of(items.begin(), items.end(), [](const HeaderItem& item) { return item.token == "br"; });
}

// Tries the cookie's language, then the accepted ones by quality, then "/index.html". Window
// "main" with the cookie value "fr" looks for "/index.main.fr.html" first. A language without a
// page is passed over, and the result is null only when "/index.html" is absent too.
const EmbeddedAsset* find_window_page(const AssetTable& table, std::string_view window,
                                      std::string_view cookie, std::string_view accept_language) {
  auto document = [&](std::string_view lang) -> const EmbeddedAsset* {
    if (!lower_letters(window) || !lower_letters(lang)) return nullptr;
    return find_asset(table, "/index." + std::string(window) + "." + std::string(lang) + ".html");
  };
  if (const auto* page = document(cookie_value(cookie, "vellorand_lang"))) return page;
  for (const auto& item : header_items(accept_language)) {
    // "de-AT" and "de_AT" read as "de", as the page reads them.
    if (const auto* page = document(std::string_view(item.token).substr(0, item.token.find_first_of("-_")))) {
      return page;
    }
  }
  return find_asset(table, "/index.html");
}

namespace {

// The text as an attribute value between double quotes.
std::string attribute_text(std::string_view text) {
  // JSON is full of double quotes, and an unescaped one would end the attribute early. Each source
  // character is replaced once, so the '&' of an inserted entity is not escaped again.
  static constexpr std::pair<char, const char*> kEntities[] = {
      {'&', "&amp;"}, {'"', "&quot;"}, {'\'', "&#39;"}, {'<', "&lt;"}, {'>', "&gt;"}};
  std::string out;
  for (char c : text) {
    const auto* entity =
        std::find_if(std::begin(kEntities), std::end(kEntities), [c](const auto& e) { return e.first == c; });
    if (entity == std::end(kEntities)) {
      out += c;
    } else {
      out += entity->second;
    }
  }
  return out;
}

// The document with `element` at the end of its head (at its start when it has no head end).
std::string with_element(std::string document, const std::string& element) {
  const auto head_end = document.find("</head>");
  document.insert(head_end == std::string::npos ? 0 : head_end, element);
  return document;
}

}  // namespace

std::string page_addresses_element(const PageAddresses& addresses) {
  json::Json given = json::Json::object();
  if (addresses.service_url) given["service_url"] = *addresses.service_url;
  if (addresses.release_host) given["release_host"] = *addresses.release_host;
  // An empty result tells serve_asset that the page can go out as it is stored.
  if (given.empty()) return {};
  return "<meta name=\"vellorand-run-addresses\" content=\"" + attribute_text(json::to_text(given)) + "\">";
}

AssetResponse serve_asset(const AssetTable& table, const std::string& csp, const PageAddresses& addresses,
                          const AssetRequest& request) {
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
  const std::string element = window_page ? page_addresses_element(addresses) : std::string();
  // An element can only be inserted into plain text, so a window page with addresses goes out
  // uncompressed even to a client that accepts Brotli.
  if (element.empty() && accepts_brotli(request.accept_encoding)) {
    response.headers.emplace_back("Content-Encoding", "br");
    response.body = std::string_view(reinterpret_cast<const char*>(asset->brotli), asset->brotli_size);
    return response;
  }
  auto decoded = decompress(*asset);
  if (!decoded.ok()) {
    // A fresh response, so the headers and content type set for the asset do not go out with the
    // error text.
    AssetResponse failure;
    failure.status = 500;
    failure.content_type = "text/plain";
    failure.decoded = std::make_shared<const std::string>(decoded.error());
    failure.body = *failure.decoded;
    return failure;
  }
  // `decoded` has to be filled before the body, which is set from the string it holds.
  response.decoded = std::make_shared<const std::string>(
      element.empty() ? std::move(decoded).value() : with_element(std::move(decoded).value(), element));
  response.body = *response.decoded;
  return response;
}

}  // namespace vellorand::shell
