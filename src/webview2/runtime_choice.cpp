/*
 * Turns facts about the machine into either a runtime to load or a refusal in words. Versions come
 * from folder names and are parsed into lists of numbers, so they compare by value and not as
 * text. An override is settled first, and its branch returns in every case; the recorded folders
 * are looked at only without one. No state is kept between calls.
 */
#include "webview2/runtime_choice.h"

#include <algorithm>
#include <charconv>

namespace vellorand::webview2 {

namespace {

std::filesystem::path client_dll_in(const std::filesystem::path& folder) {
  return folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll";
}

// The folder's own name, as UTF-8 (never the narrow code page, which cannot hold every folder name).
std::string folder_name(const std::filesystem::path& folder) {
  auto name = folder.filename();
  if (name.empty()) name = folder.parent_path().filename();  // a value ending in a separator
  const auto text = name.generic_u8string();
  return std::string(text.begin(), text.end());
}

std::string display(const std::filesystem::path& path) {
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

std::optional<std::vector<unsigned long>> parse_version(std::string_view text) {
  std::vector<unsigned long> parts;
  std::size_t pos = 0;
  while (true) {
    // With no dot left, find returns npos and min turns it into the end of the text, which is also
    // what ends the loop.
    const auto end = std::min(text.find('.', pos), text.size());
    const auto piece = text.substr(pos, end - pos);
    unsigned long value = 0;
    const auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // The empty check rejects "", "120." and "1..2", the ptr check rejects leftovers as in
    // "120beta", and ec reports a number too large for unsigned long.
    if (piece.empty() || ec != std::errc() || ptr != piece.data() + piece.size()) return std::nullopt;
    parts.push_back(value);
    if (end == text.size()) break;
    pos = end + 1;
  }
  if (parts.size() > 4) return std::nullopt;
  return parts;
}

int compare_versions(const std::vector<unsigned long>& a, const std::vector<unsigned long>& b) {
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const unsigned long x = i < a.size() ? a[i] : 0;
    const unsigned long y = i < b.size() ? b[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::variant<RuntimeChoice, RuntimeRefusal> choose_runtime(const RuntimeFacts& facts,
                                                           std::string_view minimum) {
  // A minimum that does not parse becomes an empty list, which compares as all zeros, so no
  // version is then too old.
  const auto needed = parse_version(minimum).value_or(std::vector<unsigned long>{});
  // An unset file_exists makes every file count as absent; calling an empty std::function would
  // throw.
  const auto exists = [&](const std::filesystem::path& p) {
    return facts.file_exists && facts.file_exists(p);
  };

  if (facts.override_folder) {
    const auto dll = client_dll_in(*facts.override_folder);
    if (!exists(dll)) {
      return RuntimeRefusal{RuntimeProblem::kOverrideUnusable,
                            "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names " + display(*facts.override_folder) +
                                ", which holds no WebView2 runtime (" + display(dll) + " is missing)"};
    }
    const auto name = folder_name(*facts.override_folder);
    const auto version = parse_version(name);
    // A folder name that is no version cannot be measured, so it passes here and the choice
    // carries an empty version.
    if (version && compare_versions(*version, needed) < 0) {
      return RuntimeRefusal{RuntimeProblem::kTooOld,
                            "the WebView2 runtime in WEBVIEW2_BROWSER_EXECUTABLE_FOLDER is " + name +
                                ", too old: " + std::string(minimum) + " or later is needed"};
    }
    return RuntimeChoice{dll, version ? name : std::string(), true};
  }

  std::optional<std::string> too_old;
  for (const auto* candidate : {&facts.per_user, &facts.per_machine}) {
    if (!*candidate || (*candidate)->empty()) continue;
    const auto name = folder_name(**candidate);
    const auto version = parse_version(name);
    const auto dll = client_dll_in(**candidate);
    if (!version || !exists(dll)) continue;  // a stale record of a removed runtime
    if (compare_versions(*version, needed) < 0) {
      if (!too_old) too_old = name;
      continue;
    }
    return RuntimeChoice{dll, name, false};
  }
  if (too_old) {
    return RuntimeRefusal{RuntimeProblem::kTooOld, "the installed WebView2 runtime is " + *too_old +
                                                       ", too old: " + std::string(minimum) +
                                                       " or later is needed"};
  }
  return RuntimeRefusal{RuntimeProblem::kMissing, "the WebView2 runtime is not installed"};
}

}  // namespace vellorand::webview2
