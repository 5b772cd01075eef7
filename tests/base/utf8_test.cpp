#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace vellorand::utf8 {
namespace {

TEST(Utf8Lossy, ReplacesInvalidSequencesOnly) {
  EXPECT_EQ(lossy("plain \xC3\xA9"), "plain \xC3\xA9");
  EXPECT_EQ(lossy("a\xFF"
                  "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(lossy(std::string("nul\0in", 6)), std::string("nul\0in", 6));
}

}  // namespace
}  // namespace vellorand::utf8
