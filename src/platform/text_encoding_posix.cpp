// Case mapping through ICU, in its root locale: locale-independent full mapping (final sigma, expansions).
#include <unicode/ucasemap.h>

#include <cstdint>
#include <limits>
#include <memory>

#include "platform/text_case.h"

namespace vellorand::platform::detail {
namespace {

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// Opened once; a const UCaseMap may be shared between threads. None when ICU cannot open it.
const UCaseMap* root_case_map() {
  static const std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, CaseMapCloser> opened(ucasemap_open("root", 0, &status));
    if (U_FAILURE(status)) opened.reset();
    return opened;
  }();
  return map.get();
}

}  // namespace

std::string map_well_formed_case(std::string_view text, LetterCase to) {
  const UCaseMap* map = root_case_map();
  if (text.empty() || map == nullptr || text.size() > std::numeric_limits<int32_t>::max() / 4) {
    return std::string(text);
  }
  const auto convert = to == LetterCase::lower ? ucasemap_utf8ToLower : ucasemap_utf8ToUpper;
  // Mapping may lengthen the text ("ß" to "SS", "İ" to "i̇"): one retry at the size ICU asks for.
  std::string out(text.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = convert(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                   static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status)) break;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::string(text);
}

}  // namespace vellorand::platform::detail
