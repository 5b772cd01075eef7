#include "base/utf8.h"

#include <cstddef>

namespace vellorand::utf8 {

namespace {

// Length of the valid UTF-8 sequence at `pos`, or 0 when it is invalid or cut short.
std::size_t sequence_at(std::string_view s, std::size_t pos) {
  const auto c0 = static_cast<unsigned char>(s[pos]);
  if (c0 < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xbf;
  if (c0 >= 0xc2 && c0 <= 0xdf) {
    len = 2;
  } else if (c0 >= 0xe0 && c0 <= 0xef) {
    len = 3;
    if (c0 == 0xe0) lo = 0xa0;  // overlong
    if (c0 == 0xed) hi = 0x9f;  // surrogates
  } else if (c0 >= 0xf0 && c0 <= 0xf4) {
    len = 4;
    if (c0 == 0xf0) lo = 0x90;  // overlong
    if (c0 == 0xf4) hi = 0x8f;  // beyond U+10FFFF
  } else {
    return 0;
  }
  if (pos + len > s.size()) return 0;
  const auto c1 = static_cast<unsigned char>(s[pos + 1]);
  if (c1 < lo || c1 > hi) return 0;
  for (std::size_t i = 2; i < len; ++i) {
    const auto c = static_cast<unsigned char>(s[pos + i]);
    if (c < 0x80 || c > 0xbf) return 0;
  }
  return len;
}

}  // namespace

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t n = sequence_at(bytes, pos);
    if (n == 0) {
      out += "\xef\xbf\xbd";
      ++pos;
    } else {
      out.append(bytes.substr(pos, n));
      pos += n;
    }
  }
  return out;
}

}  // namespace vellorand::utf8
