// Semantic versions (semver.org 2.0.0) as the update check compares them. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellorand::updater {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
  std::vector<std::string> build;        // build metadata: ignored by precedence
};

// Strict: three numbers without leading zeros, optional "-pre" and "+build" identifiers.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence order (build metadata ignored): negative, zero or positive.
int compare_precedence(const SemVer& a, const SemVer& b);

// Equal in every part, build metadata included.
bool same_version(const SemVer& a, const SemVer& b);

}  // namespace vellorand::updater
