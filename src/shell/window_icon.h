// The default window icon: the standard-size image of the application's icon file, as RGBA.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "shell/window.h"

namespace vellorand::shell {

// The bytes of icons/icon.ico, built into the program.
std::string_view app_icon_resource();

// The system's standard icon size; the headless desktop has no metrics of its own.
inline constexpr std::uint32_t kStandardIconSize = 32;

// Decodes the `size` × `size` image of an icon file (PNG entries, or 32-bit bitmaps whose mask gives
// the alpha when every pixel's alpha is 0) to RGBA rows, top row first. The error says what is wrong.
Result<Icon> decode_window_icon(std::string_view ico, std::uint32_t size = kStandardIconSize);

// The default window icon of this program, or none with the warning logged.
std::optional<Icon> load_default_window_icon(std::string_view ico);

}  // namespace vellorand::shell
