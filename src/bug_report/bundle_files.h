// The file work of a bug-report bundle: safe names for what the user and the history supply, strict
// Base64 for pasted screenshots, tails of logs and telemetry, and the inventory of written files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "bug_report/manifest.h"

namespace vellorand::bug_report {

// ASCII letters, digits, "-", "." and "_" are kept, Unicode white space becomes "-", everything else
// (separators, colons, accented letters) is dropped; then "-" and then "." are stripped from both ends.
// None when nothing is left.
std::optional<std::string> slugify_file_name(std::string_view name);

// Standard alphabet with canonical "=" padding, nothing else allowed (no line breaks, no data-URL prefix,
// no stray bits in the last symbol). The error says what is wrong and where.
Result<std::string> decode_base64_strict(std::string_view text);

// "png", "jpg", "webp", "gif" from the trimmed, lower-cased MIME type; anything else "bin".
std::string screenshot_extension(std::string_view mime_type);
// The slug of the given name, or "screenshot-<n>"; the extension is added unless the name already ends
// in it (ASCII case ignored).
std::string screenshot_file_name(std::string_view filename, std::size_t number, std::string_view extension);
// The slug of the recording's stem (or "history-<id>") and its trimmed extension (or "bin").
std::string audio_file_name(const std::filesystem::path& recording, std::int64_t row_id);

// The names given out in one bundle folder. A name another source already took gets "-2", "-3", …
// before its extension; names differing only in ASCII case count as the same (a Windows folder).
class FolderNames {
 public:
  std::string claim(const std::string& name);

 private:
  std::set<std::string> taken_;  // lower-cased
};

// The file's size from the file system and its path relative to `root` ("/"-joined; the whole path
// when `root` is not a prefix).
Result<BundleInventoryItem> bundle_relative_path(const std::filesystem::path& file,
                                                 const std::filesystem::path& root);

// The whole file, or the system's error text.
Result<std::string> read_bundle_source(const std::filesystem::path& path);
// Creates or replaces the file with the bytes; the system's error text.
Result<void> write_bundle_file(const std::filesystem::path& path, std::string_view bytes);

// Copies the source, keeping only its last `limit` bytes when it is longer: the cut is read from its
// start, never the whole file. Creates or replaces the destination.
Result<void> copy_file_tail(const std::filesystem::path& source, const std::filesystem::path& destination,
                            std::uint64_t limit);

// The regular files directly in `folder` (no links, nothing below sub-folders), newest modification
// first (equal times keep the listing order), at most `count`. Entries that cannot be read are skipped;
// a folder that cannot be listed is the error.
Result<std::vector<std::filesystem::path>> newest_files(const std::filesystem::path& folder,
                                                        std::size_t count);

}  // namespace vellorand::bug_report
