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
  std::vector<float> out;
  std::vector<float> all;
  ASSERT_EQ(buffer.try_take(8192, out), SharedSampleBuffer::TakeResult::Taken);
  EXPECT_EQ(out.size(), 8192u);
  all.insert(all.end(), out.begin(), out.end());
  buffer.append(std::span(in).subspan(15000));
  EXPECT_EQ(buffer.size(), 20000u - 8192u);
  while (buffer.try_take(8192, out) == SharedSampleBuffer::TakeResult::Taken && !out.empty()) {
    all.insert(all.end(), out.begin(), out.end());
  }
  EXPECT_EQ(all, in);
  EXPECT_EQ(buffer.size(), 0u);
}

}  // namespace
}  // namespace vellorand::audio
