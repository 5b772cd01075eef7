/*
 * Derives file names for a bug-report folder from supplied ones, decodes pasted Base64, and reads,
 * writes, cuts and lists files. Screenshot and audio names start from `slugify_file_name`, with a
 * numbered fallback when it leaves nothing; `FolderNames::claim` can then make a name unique
 * within its folder. Only `FolderNames` keeps state between calls. Failures come back as `Err`
 * with a text from the system or the decoder.
 */
#include "bug_report/bundle_files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "base/env.h"
#include "base/file_descriptor.h"
#include "base/native_file.h"
#include "base/utf8.h"

namespace vellorand::bug_report {

namespace fs = std::filesystem;

namespace {

bool is_slug_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// Byte length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xf0) return 4;
  if (lead >= 0xe0) return 3;
  if (lead >= 0xc0) return 2;
  return 1;
}

std::string_view strip(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_value(char c) {
  const auto at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

std::optional<std::string> slugify_file_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (is_slug_char(c)) {
      out += static_cast<char>(c);
      ++i;
    } else if (const std::size_t space = env::unicode_space_length(name, i); space > 0) {
      out += '-';
      i += space;
    } else {
      // Drops the whole sequence at once, so the two bytes of an accented letter go together. The
      // minimum keeps a sequence cut off at the end from moving `i` past the name.
      i += std::min(sequence_length(c), name.size() - i);
    }
  }
  // Dashes go before dots: "-.log-" becomes ".log" and then "log". Dots first would stop at the
  // dash and leave ".log".
  const std::string_view slug = strip(strip(out, '-'), '.');
  if (slug.empty()) return std::nullopt;
  return std::string(slug);
}

// Works in two passes: the first checks each symbol and the place of each "=", so the second can
// decode in groups of four. A bad symbol is therefore reported before a bad length, and empty text
// decodes to an empty string.
Result<std::string> decode_base64_strict(std::string_view text) {
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // "=" is padding only in the last two places of a text whose length divides by four, and next
    // to last only if the final character is "=" too: "TQ==" passes, "TQ=A" fails at offset 2.
    // Adding 2 to `i`, not subtracting it from the size, avoids unsigned wrap-around on short
    // texts.
    const bool pad_allowed =
        i + 2 >= text.size() && text.size() % 4 == 0 && (i + 1 == text.size() || text.back() == '=');
    if (c == '=' && pad_allowed) {
      ++padding;
    } else if (base64_value(c) < 0 || padding > 0) {
      return Err{"Invalid symbol " + std::to_string(static_cast<unsigned char>(c)) + ", offset " +
                 std::to_string(i) + "."};
    }
  }
  if (text.size() % 4 != 0) return Err{std::string("Invalid padding")};

  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t bits = 0;
    std::size_t symbols = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const int v = base64_value(text[i + j]);
      if (v >= 0) ++symbols;
      bits = (bits << 6) | static_cast<std::uint32_t>(std::max(v, 0));
    }
    // At least two symbols remain, because only the last two places may hold padding, so `bytes`
    // is 1 to 3.
    const std::size_t bytes = symbols - 1;
    // The bits the last symbol carries beyond the decoded bytes must be zero (canonical encoding).
    const std::uint32_t stray = bits & ((1u << (8 * (3 - bytes))) - 1);
    // "TR==" fails here: "R" is 17, one more than the "Q" of "TQ==", which leaves 0x1000 in the
    // low 16 bits; the error names symbol 82 at offset 1.
    if (stray != 0) {
      const std::size_t last = i + symbols - 1;
      return Err{"Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[last])) +
                 ", offset " + std::to_string(last) + "."};
    }
    for (std::size_t k = 0; k < bytes; ++k) out += static_cast<char>((bits >> (16 - 8 * k)) & 0xff);
  }
  return out;
}

std::string screenshot_extension(std::string_view mime_type) {
  const std::string mime = env::ascii_lower(env::trim_unicode(mime_type));
  if (mime == "image/png") return "png";
  if (mime == "image/jpeg" || mime == "image/jpg") return "jpg";
  if (mime == "image/webp") return "webp";
  if (mime == "image/gif") return "gif";
  return "bin";
}

std::string screenshot_file_name(std::string_view filename, std::size_t number, std::string_view extension) {
  const std::string base = slugify_file_name(filename).value_or("screenshot-" + std::to_string(number));
  // The ending must equal `extension`, not merely mean the same type: "shot.PNG" with "png" stays,
  // "shot.jpeg" with "jpg" becomes "shot.jpeg.jpg".
  const auto dot = base.rfind('.');
  if (dot != std::string::npos && env::ascii_lower(base.substr(dot + 1)) == env::ascii_lower(extension))
    return base;
  return base + "." + std::string(extension);
}

std::string audio_file_name(const fs::path& recording, std::int64_t row_id) {
  const std::string stem = utf8::from_path(recording.stem());
  const std::string base = slugify_file_name(stem).value_or("history-" + std::to_string(row_id));
  std::string extension = utf8::from_path(recording.extension());
  if (!extension.empty()) extension.erase(0, 1);
  const std::string_view trimmed = env::trim_unicode(extension);
  return base + "." + (trimmed.empty() ? std::string("bin") : std::string(trimmed));
}

// The insertion is both test and reservation, so numbered names are taken as well: after "a.png"
// and "a-2.png" were given out for two requests of "a.png", a request for "a-2.png" gets
// "a-2-2.png".
std::string FolderNames::claim(const std::string& name) {
  if (taken_.insert(env::ascii_lower(name)).second) return name;
  const auto dot = name.rfind('.');
  // A leading dot does not start an extension: a second ".env" becomes ".env-2".
  const bool has_extension = dot != std::string::npos && dot > 0;
  const std::string stem = has_extension ? name.substr(0, dot) : name;
  const std::string extension = has_extension ? name.substr(dot) : std::string();
  for (std::size_t n = 2;; ++n) {
    std::string candidate = stem + "-" + std::to_string(n) + extension;
    if (taken_.insert(env::ascii_lower(candidate)).second) return candidate;
  }
}

Result<BundleInventoryItem> bundle_relative_path(const fs::path& file, const fs::path& root) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) return Err{ec.message()};
  fs::path relative = file;
  // Compares whole components, so "/tmp/b" is no prefix of "/tmp/bundle/x". When all of `root`
  // matched, `file_at` stands at the first component below it, and "/tmp/b/logs/a.txt" yields
  // "logs/a.txt".
  const auto [root_end, file_at] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  if (root_end == root.end()) {
    relative.clear();
    for (auto it = file_at; it != file.end(); ++it) relative /= *it;
  }
  std::string text = utf8::lossy(utf8::from_path(relative));
  std::replace(text.begin(), text.end(), '\\', '/');
  return BundleInventoryItem{std::move(text), static_cast<std::uint64_t>(size)};
}

Result<std::string> read_bundle_source(const fs::path& path) {
  const FileDescriptor in(open_file(path, FileOpen::read));
  if (!in.ok()) return Err{errno_text(errno)};
  return read_to_end(in.get());
}

Result<void> write_bundle_file(const fs::path& path, std::string_view bytes) {
  const FileDescriptor out(open_file(path, FileOpen::replace));
  if (!out.ok()) return Err{errno_text(errno)};
  return write_all(out.get(), bytes);
}

Result<void> copy_file_tail(const fs::path& source, const fs::path& destination, std::uint64_t limit) {
  // The source is opened and measured before the destination is touched, so a source that cannot
  // be opened leaves an existing destination as it was.
  const FileDescriptor in(open_file(source, FileOpen::read));
  if (!in.ok()) return Err{errno_text(errno)};
  const long long found = file_size(in.get());
  if (found < 0) return Err{errno_text(errno)};
  const auto size = static_cast<std::uint64_t>(found);
  // Positioned reads: a 32-bit file offset (Windows' lseek) would wrap on a log past 2 GB.
  std::uint64_t at = size > limit ? size - limit : 0;

  const FileDescriptor out(open_file(destination, FileOpen::replace));
  if (!out.ok()) return Err{errno_text(errno)};
  std::array<char, 64 * 1024> chunk{};
  // `size` stays fixed, so bytes appended during the copy are left out. With 150000 bytes and a
  // limit of 100000, `at` starts at 50000 and full reads take 65536 and then 34464 bytes; a short
  // read just advances `at` by less.
  while (at < size) {
    const long long got =
        read_at(in.get(), chunk.data(), std::min<std::uint64_t>(chunk.size(), size - at), at);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Err{errno_text(errno)};
    }
    if (got == 0) break;  // the file shrank meanwhile: keep what there was
    if (auto wrote = write_all(out.get(), std::string_view(chunk.data(), static_cast<std::size_t>(got)));
        !wrote.ok())
      return wrote;
    at += static_cast<std::uint64_t>(got);
  }
  return {};
}

Result<std::vector<fs::path>> newest_files(const fs::path& folder, std::size_t count) {
  struct Found {
    fs::path path;
    fs::file_time_type modified;
  };
  std::vector<Found> found;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return Err{ec.message()};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Err{ec.message()};
    // Each entry has its own error code, so a file that vanishes during the listing is skipped and
    // does not fail the call.
    std::error_code entry_ec;
    // `is_regular_file` follows links, so the second test is what keeps out a link to a regular
    // file.
    if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
    const auto modified = it->last_write_time(entry_ec);
    if (entry_ec) continue;
    found.push_back({it->path(), modified});
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.modified > b.modified; });
  std::vector<fs::path> out;
  for (std::size_t i = 0; i < found.size() && i < count; ++i) out.push_back(found[i].path);
  return out;
}

}  // namespace vellorand::bug_report
