/*
 * Pins conversion between UTF-8 and UTF-16: the strict functions return nothing for ill-formed
 * input, while the lossy one substitutes U+FFFD.
 */
#include "platform/text_encoding.h"

#include <gtest/gtest.h>

namespace vellorand::platform {
namespace {

TEST(TextEncoding, RoundTripsValidText) {
  for (std::string text : {"", "plain", "Grüße, élève", "日本語", "emoji \xF0\x9F\x98\x80 end"}) {
    auto units = utf8_to_utf16(text);
    ASSERT_TRUE(units) << text;
    EXPECT_EQ(utf16_to_utf8_lossy(*units), text);
    EXPECT_EQ(utf16_to_utf8(*units), text);
  }
  EXPECT_EQ(utf8_to_utf16("\xF0\x9F\x98\x80")->size(), 2u);  // one surrogate pair
}

TEST(TextEncoding, RejectsInvalidUtf8) {
  // In order: a lead byte without its continuation, an overlong slash, an encoded surrogate, a
  // value beyond U+10FFFF and a stray 0xFF. The last literal is split because "\xFFb" would be
  // read as one hex escape.
  for (std::string bad : {std::string("\xC3"), std::string("\xC0\xAF"), std::string("\xED\xA0\x80"),
                          std::string("\xF4\x90\x80\x80"),
                          std::string("a\xFF"
                                      "b")}) {
    EXPECT_FALSE(utf8_to_utf16(bad)) << bad;
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
}

TEST(TextEncoding, UnpairedSurrogatesAreReplacedOrRefused) {
  const std::u16string lone = {u'a', static_cast<char16_t>(0xD800), u'b', static_cast<char16_t>(0xDC00)};
  EXPECT_EQ(utf16_to_utf8_lossy(lone),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  EXPECT_FALSE(utf16_to_utf8(lone));
}

TEST(TextEncoding, LittleEndianBytesIgnoreAnOddLastByte) {
  const std::u16string text = u"A\u00e9";
  const std::string bytes = utf16_to_le_bytes(text);
  // The explicit length 4 keeps the zero high bytes; without it the literal would end after "A".
  EXPECT_EQ(bytes, std::string("A\0\xE9\0", 4));
  EXPECT_EQ(utf16_from_le_bytes(bytes), text);
  EXPECT_EQ(utf16_from_le_bytes(bytes + "\x42"), text);
}

}  // namespace
}  // namespace vellorand::platform
