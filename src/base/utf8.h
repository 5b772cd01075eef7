// Text from the operating system (arguments, environment, file names) that may not be valid UTF-8, and the
// one walk through UTF-8 the rest of the program steps with. Validity checks and UTF-16 conversions are
// platform/text_encoding.h; white space is env::unicode_space_length.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vellorand::utf8 {

// One step at text[pos] (pos < text.size()): the scalar value and its byte length, or, for an ill-formed
// sequence, no value and the length of its maximal subpart (at least one byte). One U+FFFD per maximal
// subpart is what Unicode recommends and what ICU's U8_NEXT and MultiByteToWideChar do.
struct Step {
  std::optional<char32_t> scalar;
  std::size_t length = 1;
};
Step step(std::string_view text, std::size_t pos);

// Appends the UTF-8 form of `scalar`; a value that is not a scalar (a surrogate, beyond U+10FFFF) becomes
// U+FFFD.
void append(std::string& out, char32_t scalar);

// The bytes as UTF-8, every ill-formed sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// The number of steps through the text (scalar values, ill-formed sequences counted once each).
std::size_t count(std::string_view text);

// The first `n` steps of the text.
std::string_view prefix(std::string_view text, std::size_t n);

// A path from UTF-8 text (a path the page sends, a setting), the same on every platform; a path built
// from a plain std::string on Windows does not read it as UTF-8 (MinGW's takes each byte as a character).
std::filesystem::path to_path(std::string_view text);
// The path as UTF-8 text, whatever narrow encoding path::string() uses on the platform.
std::string from_path(const std::filesystem::path& path);

}  // namespace vellorand::utf8
