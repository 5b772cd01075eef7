// The ".env" files read at start-up: they only add variables the process does not already have.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellorand::startup::dotenv {

struct Entry {
  std::string name;
  std::string value;
};

// Lines of NAME=VALUE, with blank lines, "#" comments, an optional "export " prefix, single quotes
// (literal) and double quotes (\n, \t, \r, \", \\ escapes; may span lines). Parsing stops at the first
// line it cannot read: `entries` holds what came before it and `error` says why.
struct Parsed {
  std::vector<Entry> entries;
  std::optional<std::string> error;
};
Parsed parse(std::string_view text);

// Sets each variable of the file that the process lacks (or holds as invalid UTF-8); returns false when
// the file cannot be read. A parse error keeps the variables set before it.
bool load_file(const std::filesystem::path& file);

// ".env" in `start` or the nearest parent that has one as a regular file; folders named ".env" are
// passed over; any other failure to inspect a candidate ends the search with nothing.
std::optional<std::filesystem::path> find_from_working_folder(const std::filesystem::path& start);

// ".env" beside the executable or in up to five parents of its folder: the first name that exists at
// all is the answer, even when it is not a loadable file.
std::optional<std::filesystem::path> find_beside_executable(const std::filesystem::path& executable);

// Start-up step 1: the working folder's file first, then the executable's; every error is ignored.
void load_env_files(const std::optional<std::filesystem::path>& working_folder,
                    const std::optional<std::filesystem::path>& executable);

}  // namespace vellorand::startup::dotenv
