#include "shell/window_icon.h"

#include <png.h>

#include <cstring>
#include <string>

#include "base/log.h"

namespace vellorand::shell {

namespace {

std::uint32_t u16_at(std::string_view data, std::size_t at) {
  return static_cast<std::uint8_t>(data[at]) | (static_cast<std::uint8_t>(data[at + 1]) << 8);
}

std::uint32_t u32_at(std::string_view data, std::size_t at) {
  return u16_at(data, at) | (u16_at(data, at + 2) << 16);
}

Result<Icon> decode_png(std::string_view data) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
    return Err{std::string("unreadable PNG image: ") + image.message};
  }
  image.format = PNG_FORMAT_RGBA;
  Icon icon;
  icon.width = image.width;
  icon.height = image.height;
  icon.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr)) {
    const std::string message = image.message;
    png_image_free(&image);
    return Err{"unreadable PNG image: " + message};
  }
  return icon;
}

// A device-independent bitmap as an icon file stores it: the header, the colour rows bottom-up, then
// the 1-bit mask rows, each row padded to 4 bytes.
Result<Icon> decode_bitmap(std::string_view data, std::uint32_t size) {
  if (data.size() < 40 || u32_at(data, 0) < 40) return Err{"unreadable icon bitmap header"};
  const std::uint32_t header = u32_at(data, 0);
  const auto width = static_cast<std::int32_t>(u32_at(data, 4));
  const auto height = static_cast<std::int32_t>(u32_at(data, 8));
  const std::uint32_t bits = u16_at(data, 14);
  const std::uint32_t compression = u32_at(data, 16);
  if (bits == 1) return Err{"monochrome icons are not supported"};
  if (bits != 32 || compression != 0) {
    return Err{"unsupported icon bitmap: " + std::to_string(bits) + " bits per pixel, compression " +
               std::to_string(compression)};
  }
  if (width != static_cast<std::int32_t>(size) || height != 2 * width) {
    return Err{"icon bitmap of " + std::to_string(width) + "×" + std::to_string(height / 2) +
               " where the directory says " + std::to_string(size) + "×" + std::to_string(size)};
  }
  const std::size_t colour_row = std::size_t{size} * 4;
  const std::size_t mask_row = ((size + 31) / 32) * 4;
  const std::size_t colour_at = header;
  const std::size_t mask_at = colour_at + colour_row * size;
  if (data.size() < mask_at) return Err{"icon bitmap cut short"};
  const bool has_mask = data.size() >= mask_at + mask_row * size;

  Icon icon;
  icon.width = size;
  icon.height = size;
  icon.rgba.resize(colour_row * size);
  bool any_alpha = false;
  for (std::uint32_t y = 0; y < size; ++y) {
    const char* row = data.data() + colour_at + colour_row * (size - 1 - y);  // bottom-up
    std::uint8_t* out = icon.rgba.data() + colour_row * y;
    for (std::uint32_t x = 0; x < size; ++x) {
      out[4 * x + 0] = static_cast<std::uint8_t>(row[4 * x + 2]);
      out[4 * x + 1] = static_cast<std::uint8_t>(row[4 * x + 1]);
      out[4 * x + 2] = static_cast<std::uint8_t>(row[4 * x + 0]);
      out[4 * x + 3] = static_cast<std::uint8_t>(row[4 * x + 3]);
      any_alpha = any_alpha || out[4 * x + 3] != 0;
    }
  }
  // Old-style icons carry no alpha: the mask says which pixels show (a clear bit is opaque).
  if (!any_alpha && has_mask) {
    for (std::uint32_t y = 0; y < size; ++y) {
      const char* row = data.data() + mask_at + mask_row * (size - 1 - y);
      for (std::uint32_t x = 0; x < size; ++x) {
        const bool clear = (static_cast<std::uint8_t>(row[x / 8]) >> (7 - x % 8)) & 1;
        icon.rgba[colour_row * y + 4 * x + 3] = clear ? 0 : 255;
      }
    }
  }
  return icon;
}

}  // namespace

Result<Icon> decode_window_icon(std::string_view ico, std::uint32_t size) {
  if (ico.size() < 6 || u16_at(ico, 0) != 0 || u16_at(ico, 2) != 1) return Err{"not an icon file"};
  const std::uint32_t count = u16_at(ico, 4);
  if (ico.size() < 6 + 16 * std::size_t{count}) return Err{"icon directory cut short"};
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 16 * std::size_t{i};
    // A size byte of 0 stands for 256.
    const std::uint32_t width =
        static_cast<std::uint8_t>(ico[entry]) == 0 ? 256 : static_cast<std::uint8_t>(ico[entry]);
    const std::uint32_t height =
        static_cast<std::uint8_t>(ico[entry + 1]) == 0 ? 256 : static_cast<std::uint8_t>(ico[entry + 1]);
    if (width != size || height != size) continue;
    const std::size_t length = u32_at(ico, entry + 8);
    const std::size_t offset = u32_at(ico, entry + 12);
    if (offset > ico.size() || length > ico.size() - offset) return Err{"icon image outside the file"};
    const std::string_view image = ico.substr(offset, length);
    static constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";
    auto decoded = image.starts_with(std::string_view(kPngSignature, 8)) ? decode_png(image)
                                                                         : decode_bitmap(image, size);
    if (decoded.ok() && (decoded->width != size || decoded->height != size)) {
      return Err{"icon image of " + std::to_string(decoded->width) + "×" + std::to_string(decoded->height) +
                 " where the directory says " + std::to_string(size) + "×" + std::to_string(size)};
    }
    return decoded;
  }
  return Err{"no " + std::to_string(size) + "×" + std::to_string(size) + " image in the icon"};
}

std::optional<Icon> load_default_window_icon(std::string_view ico) {
  auto icon = decode_window_icon(ico);
  if (icon.ok()) return std::move(icon.value());
  log::get("app_lib::shell")
      ->warn("failed to load the default window icon from the application icon resource: {}", icon.error());
  return std::nullopt;
}

}  // namespace vellorand::shell
