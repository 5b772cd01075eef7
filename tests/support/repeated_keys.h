// Text that repeats one key at every level of a deep nesting, and what reading it costs: a reader that
// kept the path to every repeat grew with depth × repeats (hundreds of MB from a 123 KB text).
#pragma once

#include <sys/resource.h>

#include <chrono>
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

// The process's resident high-water mark so far. Each test runs in a process of its own, so what it
// rises by during a step bounds what that step took.
inline std::size_t peak_resident_bytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

// What a step raised the high-water mark by and how long it took.
struct StepCost {
  std::size_t peak_growth_bytes = 0;
  std::chrono::milliseconds elapsed{0};
};
template <class Step>
StepCost measure(Step&& step) {
  const std::size_t before = peak_resident_bytes();
  const auto start = std::chrono::steady_clock::now();
  step();
  return {peak_resident_bytes() - before,
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)};
}

}  // namespace vellorand::testing
