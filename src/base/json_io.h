// JSON in two orders and strict reading.
//
// Records are written with their members in declaration order (OrderedJson); maps built at run time
// (event payloads, request bodies, telemetry) keep sorted keys (Json). Reading is strict: a duplicate
// key, a missing required member, a wrong type (an integer given as 42.0 or 1e3) or an out-of-range
// number fails with a serde-like message; unknown members are ignored.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.h"

// The JSON types' members are compiled once, in json_io.cpp, not again in every unit that uses them.
extern template class nlohmann::basic_json<>;
extern template class nlohmann::basic_json<nlohmann::ordered_map>;

namespace vellorand::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Deepest nesting accepted in text from outside (service replies, the store, the bridge's bodies):
// far above any real document, and shallow enough that code walking a value recursively (copies,
// dumps, comparisons) cannot exhaust the stack. Deeper text is refused as malformed.
inline constexpr int kMaxNestingDepth = 512;

// Parses text, rejecting duplicate object keys (nlohmann would keep the last one silently). Every
// failure (syntax, a number out of range, nesting deeper than kMaxNestingDepth) throws JsonError.
Json parse_strict(std::string_view text);
Result<Json> try_parse(std::string_view text);

// Where an object repeats a key, as the reader meets it: the keys from the root object down to the
// repeated one (array positions are not part of the path). The keys are the document's own, valid
// during the call only.
class RepeatSite {
 public:
  explicit RepeatSite(std::span<const std::string* const> keys) : keys_(keys) {}
  std::size_t size() const { return keys_.size(); }
  std::string_view operator[](std::size_t level) const { return *keys_[level]; }
  std::string_view repeated() const { return *keys_.back(); }

 private:
  std::span<const std::string* const> keys_;
};

// How reading goes on after a repeat.
struct AfterRepeat {
  // No further repeat is shown inside the member the path's first `levels` keys name, until that member
  // ends: 0 shows every repeat, the path's length less one none more from the object that repeated.
  static AfterRepeat quiet(std::size_t levels) { return {false, levels}; }
  // The reader knows enough: reading ends, and what was read so far is returned.
  static AfterRepeat stop() { return {true, 0}; }

  bool stop_reading = false;
  std::size_t quiet_levels = 0;
};
using RepeatWatch = std::function<AfterRepeat(const RepeatSite&)>;

// Parses like parse_lenient (a repeated key keeps the last value) and shows `watch` where an object
// repeats a key, as long as it wants to see them. Time and memory stay linear in the text whatever
// the nesting: the path is the open objects' own keys, and a watch that quiets what it has seen enough
// of is not called again there.
Json parse_watching_repeats(std::string_view text, const RepeatWatch& watch);

// The repeats that a reader refusing a repeat only where it reads needs: every key the root object
// repeats; per member of the root's member `nested_in` (a call's arguments), the first key repeated
// in or under it (the member's own key when that object repeats it); the first key repeated anywhere
// else.
using MemberRepeats = std::map<std::string, std::string, std::less<>>;  // member key -> repeated key
struct NotedRepeats {
  std::set<std::string, std::less<>> top;
  MemberRepeats nested;
  std::optional<std::string> other;
};
Json parse_noting_repeats(std::string_view text, std::string_view nested_in, NotedRepeats& noted);

// Parses a reply or file as its writer meant it: a repeated key keeps the last value. The nesting
// limit holds; every failure throws JsonError with the parser's text without nlohmann's
// "[json.exception.…] " tag (what was expected, and where).
Json parse_lenient(std::string_view text);

// A member of an object read loosely (replies and script output that may be shaped anyhow): null when
// `value` is no object or lacks `key`.
const Json* find_member(const Json& value, std::string_view key);
// The text of a string member; nullopt when it is missing or not a string.
std::optional<std::string> string_member(const Json& value, std::string_view key);

// Compact text; invalid UTF-8 in strings is replaced by U+FFFD instead of throwing.
std::string to_text(const Json& value);
std::string to_text(const OrderedJson& value);
OrderedJson to_ordered(const Json& value);

// The value, or null when there is none.
template <class J = Json, class T>
J value_or_null(const std::optional<T>& value) {
  return value ? J(*value) : J();
}

// A 32-bit float as the double whose shortest text equals the float's shortest text (0.1, not
// 0.10000000149011612).
double f32(float value);

// How a value looks in an error message: "integer `5`", "floating point `42.0`", "string \"x\"".
std::string describe_unexpected(const Json& value);

namespace detail {
[[noreturn]] void invalid_type(const Json& value, std::string_view expected);
[[noreturn]] void invalid_value(const Json& value, std::string_view expected);
bool read_bool(const Json& value);
std::string read_string(const Json& value);
std::int64_t read_signed(const Json& value, std::int64_t min, std::int64_t max, std::string_view name);
std::uint64_t read_unsigned(const Json& value, std::uint64_t max, std::string_view name);
double read_double(const Json& value, std::string_view name);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class T>
struct is_string_map<std::map<std::string, T>> : std::true_type {};
}  // namespace detail

// Typed reader; throws JsonError with the reader's message.
template <class T>
T read(const Json& value) {
  using detail::read_signed;
  using detail::read_unsigned;
  if constexpr (std::is_same_v<T, bool>) {
    return detail::read_bool(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return detail::read_string(value);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return read_signed(value, INT64_MIN, INT64_MAX, "i64");
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return static_cast<std::int32_t>(read_signed(value, INT32_MIN, INT32_MAX, "i32"));
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return read_unsigned(value, UINT64_MAX, "u64");
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return static_cast<std::uint32_t>(read_unsigned(value, UINT32_MAX, "u32"));
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    return static_cast<std::uint16_t>(read_unsigned(value, UINT16_MAX, "u16"));
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    return static_cast<std::uint8_t>(read_unsigned(value, UINT8_MAX, "u8"));
  } else if constexpr (std::is_same_v<T, double>) {
    return detail::read_double(value, "f64");
  } else if constexpr (std::is_same_v<T, float>) {
    return static_cast<float>(detail::read_double(value, "f32"));
  } else if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else if constexpr (detail::is_optional<T>::value) {
    if (value.is_null()) return std::nullopt;
    return read<typename T::value_type>(value);
  } else if constexpr (detail::is_vector<T>::value) {
    if (!value.is_array()) detail::invalid_type(value, "a sequence");
    T out;
    out.reserve(value.size());
    for (const auto& item : value) out.push_back(read<typename T::value_type>(item));
    return out;
  } else if constexpr (detail::is_string_map<T>::value) {
    if (!value.is_object()) detail::invalid_type(value, "a map");
    T out;
    for (const auto& [key, item] : value.items()) out.emplace(key, read<typename T::mapped_type>(item));
    return out;
  } else {
    static_assert(sizeof(T) == 0, "no JSON reader for this type");
  }
}

template <class T>
Result<T> try_read(const Json& value) {
  try {
    return read<T>(value);
  } catch (const JsonError& e) {
    return Err{e.what()};
  }
}

// Strict reading of one record: an object, or an array holding the members in declaration order.
// Every error names the record: "HistorySettings: missing field `enabled`".
class RecordReader {
 public:
  RecordReader(const Json& value, std::string record, std::vector<std::string_view> fields_in_order);

  // Missing (or null, unless T is optional) fails.
  template <class T>
  T required(std::string_view key) const {
    const Json* member = find(key);
    if (member == nullptr) fail("missing field `" + std::string(key) + "`");
    return wrap([&] { return read<T>(*member); });
  }

  // Missing or null reads as none.
  template <class T>
  std::optional<T> optional(std::string_view key) const {
    const Json* member = find(key);
    if (member == nullptr || member->is_null()) return std::nullopt;
    return wrap([&] { return read<T>(*member); });
  }

  // Missing takes the fallback; a present value must have the right type.
  template <class T>
  T value_or(std::string_view key, T fallback) const {
    const Json* member = find(key);
    if (member == nullptr) return fallback;
    return wrap([&] { return read<T>(*member); });
  }

  bool has(std::string_view key) const { return find(key) != nullptr; }

 private:
  const Json* find(std::string_view key) const;
  [[noreturn]] void fail(const std::string& detail) const;
  template <class F>
  auto wrap(F&& f) const {
    try {
      return f();
    } catch (const JsonError& e) {
      fail(e.what());
    }
  }

  const Json& value_;
  std::string record_;
  std::vector<std::string_view> fields_;
};

}  // namespace vellorand::json
