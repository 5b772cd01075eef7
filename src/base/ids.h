// Identifiers: random UUIDs and the FNV-1a hash used for stable short suffixes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vellorand::ids {

// Version 4 UUID from the operating system's cryptographic generator, lower-case and hyphenated.
std::string new_uuid_v4();

// 64-bit FNV-1a over the bytes of `data`.
constexpr std::uint64_t fnv1a64(std::string_view data) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : data) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// Lower-case hexadecimal, zero-padded to `digits`.
std::string hex(std::uint64_t value, int digits = 16);

}  // namespace vellorand::ids
