// The UTF-8 walk and the white-space set that replaced ICU's, checked against ICU itself (Linux only: the
// Windows build has no ICU).
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <string>

#include "base/env.h"
#include "base/utf8.h"

namespace vellorand {
namespace {

TEST(IcuAgreement, WhiteSpaceMatchesUWhiteSpaceForEveryScalarValue) {
  for (char32_t c = 0; c <= 0x10ffff; ++c) {
    if (c >= 0xd800 && c <= 0xdfff) continue;
    std::string text;
    utf8::append(text, c);
    const bool ours = env::unicode_space_length(text, 0) == text.size();
    ASSERT_EQ(ours, static_cast<bool>(u_isUWhiteSpace(static_cast<UChar32>(c))))
        << std::hex << "U+" << static_cast<std::uint32_t>(c);
  }
}

// Every four-byte string over the bytes where UTF-8's rules change: the same steps as U8_NEXT.
TEST(IcuAgreement, StepsLikeU8Next) {
  const uint8_t edges[] = {0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2, 0xdf,
                           0xe0, 0xe1, 0xec, 0xed, 0xee, 0xef, 0xf0, 0xf1, 0xf3, 0xf4, 0xf5, 0xff};
  std::string text(4, '\0');
  for (uint8_t a : edges) {
    for (uint8_t b : edges) {
      for (uint8_t c : edges) {
        for (uint8_t d : edges) {
          text = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)};
          const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
          int32_t icu_at = 0;
          std::size_t at = 0;
          while (at < text.size()) {
            UChar32 icu = 0;
            U8_NEXT(bytes, icu_at, static_cast<int32_t>(text.size()), icu);
            const utf8::Step step = utf8::step(text, at);
            at += step.length;
            ASSERT_EQ(at, static_cast<std::size_t>(icu_at)) << ::testing::PrintToString(text);
            ASSERT_EQ(step.scalar ? static_cast<UChar32>(*step.scalar) : -1, icu < 0 ? -1 : icu)
                << ::testing::PrintToString(text);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace vellorand
