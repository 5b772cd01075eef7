#include "audio/sample_buffer.h"

#include <gtest/gtest.h>

#include <numeric>

namespace vellorand::audio {
namespace {

TEST(SampleBufferTest, TakesFromTheFrontInOrderAcrossAppends) {
  SharedSampleBuffer buffer;
  std::vector<float> in(20000);
  std::iota(in.begin(), in.end(), 0.0f);
  buffer.append(std::span(in).first(15000));
  std::vector<float> out = {-1.0f};  // stale contents are dropped
  std::vector<float> all;
  buffer.take_all(out);
  EXPECT_EQ(out.size(), 15000u);
  all.insert(all.end(), out.begin(), out.end());
  buffer.append(std::span(in).subspan(15000));
  EXPECT_EQ(buffer.size(), 5000u);
  buffer.take_all(out);
  all.insert(all.end(), out.begin(), out.end());
  EXPECT_EQ(all, in);
  EXPECT_EQ(buffer.size(), 0u);
  buffer.take_all(out);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace vellorand::audio
