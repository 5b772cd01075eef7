// Text that repeats one key at every level of a deep nesting: a reader that kept the path to every repeat
// grew with depth × repeats (hundreds of MB from a 123 KB text).
#pragma once

#include <cstddef>
#include <string>

namespace vellorand::testing {

// `depth` objects nested under the key "n", each repeating the key "r" until the whole is about
// `bytes` long: {"r":0,"r":0,…,"n":{"r":0,…,"n":{…"r":0}}}.
inline std::string nested_repeats(std::size_t depth, std::size_t bytes) {
  const std::string unit = R"("r":0,)";
  const std::size_t per_level = bytes / depth / unit.size();
  std::string text;
  text.reserve(bytes + depth * 8);
  for (std::size_t level = 0; level < depth; ++level) {
    text += '{';
    for (std::size_t i = 0; i < per_level; ++i) text += unit;
    text += level + 1 < depth ? R"("n":)" : R"("r":0)";
  }
  text.append(depth, '}');
  return text;
}

}  // namespace vellorand::testing
