#include "base/utf8.h"

namespace vellorand::utf8 {

Step step(std::string_view s, std::size_t pos) {
  const auto c0 = static_cast<unsigned char>(s[pos]);
  if (c0 < 0x80) return {c0, 1};
  std::size_t len = 0;
  char32_t value = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xbf;
  if (c0 >= 0xc2 && c0 <= 0xdf) {
    len = 2, value = c0 & 0x1f;
  } else if (c0 >= 0xe0 && c0 <= 0xef) {
    len = 3, value = c0 & 0x0f;
    if (c0 == 0xe0) lo = 0xa0;  // overlong
    if (c0 == 0xed) hi = 0x9f;  // surrogates
  } else if (c0 >= 0xf0 && c0 <= 0xf4) {
    len = 4, value = c0 & 0x07;
    if (c0 == 0xf0) lo = 0x90;  // overlong
    if (c0 == 0xf4) hi = 0x8f;  // beyond U+10FFFF
  } else {
    return {std::nullopt, 1};
  }
  for (std::size_t i = 1; i < len; ++i) {
    // Only the second byte has a narrowed range; the maximal subpart ends at the first byte out of range.
    const unsigned char low = i == 1 ? lo : 0x80;
    const unsigned char high = i == 1 ? hi : 0xbf;
    if (pos + i >= s.size()) return {std::nullopt, i};
    const auto c = static_cast<unsigned char>(s[pos + i]);
    if (c < low || c > high) return {std::nullopt, i};
    value = (value << 6) | (c & 0x3f);
  }
  return {value, len};
}

void append(std::string& out, char32_t cp) {
  if ((cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) cp = 0xfffd;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Step s = step(bytes, pos);
    if (s.scalar) {
      out.append(bytes.substr(pos, s.length));
    } else {
      append(out, 0xfffd);
    }
    pos += s.length;
  }
  return out;
}

std::size_t count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); pos += step(text, pos).length) ++n;
  return n;
}

std::string_view prefix(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t taken = 0; taken < n && pos < text.size(); ++taken) pos += step(text, pos).length;
  return text.substr(0, pos);
}

std::filesystem::path to_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string from_path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace vellorand::utf8
