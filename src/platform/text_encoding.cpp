#include "platform/text_encoding.h"

#include <cstdint>

#include "base/utf8.h"
#include "platform/text_case.h"

namespace vellorand::platform {
namespace {

// Walks UTF-16; calls on_scalar for each scalar value, or with -1 for an unpaired surrogate.
template <class F>
void walk_utf16(std::u16string_view text, F&& on_scalar) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      on_scalar(0x10000 + ((static_cast<int32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      on_scalar(-1);
    } else {
      on_scalar(static_cast<int32_t>(u));
    }
  }
}

}  // namespace

std::optional<std::u16string> utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const utf8::Step step = utf8::step(text, i);
    if (!step.scalar) return std::nullopt;
    i += step.length;
    const char32_t cp = *step.scalar;
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  walk_utf16(text, [&](int32_t cp) { utf8::append(out, cp < 0 ? 0xFFFD : static_cast<char32_t>(cp)); });
  return out;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view text) {
  std::string out;
  bool valid = true;
  walk_utf16(text, [&](int32_t cp) {
    if (cp < 0)
      valid = false;
    else
      utf8::append(out, static_cast<char32_t>(cp));
  });
  if (!valid) return std::nullopt;
  return out;
}

bool is_valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const utf8::Step step = utf8::step(text, i);
    if (!step.scalar) return false;
    i += step.length;
  }
  return true;
}

namespace {

// Maps each well-formed run through the platform's case mapping and copies each ill-formed sequence as is.
std::string map_case(std::string_view text, detail::LetterCase to) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = pos;
    utf8::Step step;
    while (end < text.size() && (step = utf8::step(text, end)).scalar) end += step.length;
    if (end > pos) out += detail::map_well_formed_case(text.substr(pos, end - pos), to);
    if (end < text.size()) {
      out.append(text.substr(end, step.length));
      end += step.length;
    }
    pos = end;
  }
  return out;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  return map_case(text, detail::LetterCase::lower);
}

std::string unicode_upper(std::string_view text) {
  return map_case(text, detail::LetterCase::upper);
}

std::string utf16_to_le_bytes(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char16_t u : text) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

std::u16string utf16_from_le_bytes(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out.push_back(
        static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8)));
  }
  return out;
}

}  // namespace vellorand::platform
