#include "backend/upload_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace vellorand::backend {
namespace {

// A recording or bundle past 4 GB keeps its whole size: a 32-bit size would announce a few bytes and
// send a truncated body.
TEST(UploadFile, KeepsTheSizeOfAFilePastFourGigabytes) {
  testing::TempDir dir;
  const auto path = dir.write("long.wav", "RIFF");
  constexpr std::uint64_t size = (std::uint64_t{1} << 32) + 4;
  std::filesystem::resize_file(path, size);  // sparse: no disk space is used
  auto opened = open_upload_file(path.string());
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened.value().size, size);
}

}  // namespace
}  // namespace vellorand::backend
