#include "shell/embedded_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>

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

bool accepts_brotli(std::string_view accept_encoding) {
  std::size_t pos = 0;
  while (pos <= accept_encoding.size()) {
    auto comma = accept_encoding.find(',', pos);
    auto item =
        accept_encoding.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    auto semi = item.find(';');
    auto coding = env::ascii_lower(env::trim_ascii(item.substr(0, semi)));
    if (coding == "br") {
      if (semi == std::string_view::npos) return true;
      auto params = env::ascii_lower(item.substr(semi + 1));
      params.erase(
          std::remove_if(params.begin(), params.end(), [](unsigned char c) { return std::isspace(c); }),
          params.end());
      // q=0, q=0.0, q=0.00 ... refuse the coding.
      if (params.rfind("q=0", 0) == 0 && params.find_first_not_of("0.", 2) == std::string::npos) return false;
      return true;
    }
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return false;
}

}  // namespace vellorand::shell
