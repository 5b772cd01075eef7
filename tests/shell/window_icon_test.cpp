#include "shell/window_icon.h"

#include <gtest/gtest.h>

#include "shell/headless_shell.h"
#include "support/log_capture.h"

namespace vellorand::shell {
namespace {

void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

// An icon file of one entry holding `image`.
std::string icon_file(std::uint8_t size, const std::string& image) {
  std::string out;
  put16(out, 0);
  put16(out, 1);
  put16(out, 1);
  out += static_cast<char>(size);
  out += static_cast<char>(size);
  out += std::string(2, '\0');
  put16(out, 1);
  put16(out, 32);
  put32(out, static_cast<std::uint32_t>(image.size()));
  put32(out, 22);
  return out + image;
}

// A bitmap entry whose every pixel has blue 1, green 2, red 3 and alpha 0; the mask hides the top-left
// pixel only (rows are stored bottom-up, so its bit sits in the last mask row).
std::string zero_alpha_bitmap(std::uint32_t size, std::uint16_t bits = 32) {
  std::string out;
  put32(out, 40);
  put32(out, size);
  put32(out, 2 * size);
  put16(out, 1);
  put16(out, bits);
  out += std::string(24, '\0');
  for (std::uint32_t i = 0; i < size * size; ++i) out += std::string("\x01\x02\x03\x00", 4);
  const std::uint32_t mask_row = ((size + 31) / 32) * 4;
  std::string mask(mask_row * size, '\0');
  mask[mask_row * (size - 1)] = static_cast<char>(0x80);
  return out + mask;
}

TEST(WindowIcon, TheApplicationIconGivesItsStandardSizeImage) {
  auto icon = decode_window_icon(app_icon_resource());
  ASSERT_TRUE(icon.ok()) << icon.error();
  ASSERT_EQ(icon->width, 32u);
  ASSERT_EQ(icon->height, 32u);
  ASSERT_EQ(icon->rgba.size(), 32u * 32u * 4u);
  EXPECT_EQ(icon->rgba[3], 0) << "a rounded corner is clear";
  const std::size_t centre = (16 * 32 + 16) * 4;
  EXPECT_EQ(icon->rgba[centre + 3], 255) << "the centre is opaque";

  // The shell of the program carries it; a broken resource is only a warning.
  HeadlessShellOptions options;
  options.serve_ipc = false;
  EXPECT_EQ(HeadlessShell(options).default_window_icon()->rgba, icon->rgba);
  testing::LogCapture log;
  options.icon_resource = "broken";
  EXPECT_FALSE(HeadlessShell(options).default_window_icon());
  EXPECT_TRUE(log.contains(
      "failed to load the default window icon from the application icon resource: not an icon file"));
}

TEST(WindowIcon, ABitmapWithoutAlphaTakesItsMask) {
  auto icon = decode_window_icon(icon_file(32, zero_alpha_bitmap(32)));
  ASSERT_TRUE(icon.ok()) << icon.error();
  const std::vector<std::uint8_t> hidden = {3, 2, 1, 0};
  const std::vector<std::uint8_t> shown = {3, 2, 1, 255};
  EXPECT_EQ(std::vector<std::uint8_t>(icon->rgba.begin(), icon->rgba.begin() + 4), hidden);
  EXPECT_EQ(std::vector<std::uint8_t>(icon->rgba.begin() + 4, icon->rgba.begin() + 8), shown);
  EXPECT_EQ(std::vector<std::uint8_t>(icon->rgba.end() - 4, icon->rgba.end()), shown);
}

TEST(WindowIcon, BrokenIconsAreRefusedWithTheReason) {
  const std::string real(app_icon_resource());
  std::string outside = icon_file(32, zero_alpha_bitmap(32));
  outside[21] = 0x7f;  // the image's offset points past the end
  std::string bad_png = icon_file(32, "\x89PNG\r\n\x1a\n" + std::string(40, 'x'));
  const std::pair<std::string, std::string> cases[] = {
      {"", "not an icon file"},
      {real.substr(0, 30), "icon directory cut short"},
      {outside, "icon image outside the file"},
      {icon_file(16, zero_alpha_bitmap(16)), "no 32×32 image in the icon"},
      {icon_file(32, zero_alpha_bitmap(32, 1)), "monochrome icons are not supported"},
      {icon_file(32, zero_alpha_bitmap(32).substr(0, 200)), "icon bitmap cut short"},
      {bad_png, "unreadable PNG image: "},
  };
  for (const auto& [file, error] : cases) {
    SCOPED_TRACE(error);
    auto icon = decode_window_icon(file);
    ASSERT_FALSE(icon.ok());
    EXPECT_TRUE(icon.error().starts_with(error)) << icon.error();
  }
}

}  // namespace
}  // namespace vellorand::shell
