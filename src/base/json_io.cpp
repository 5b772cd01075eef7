#include "base/json_io.h"

#include <charconv>
#include <cmath>
#include <type_traits>
#include <unordered_set>
#include <vector>

template class nlohmann::basic_json<>;
template class nlohmann::basic_json<nlohmann::ordered_map>;

namespace vellorand::json {

namespace {

// nlohmann's text without its "[json.exception.parse_error.101] " tag.
std::string untagged(const Json::exception& error) {
  std::string_view text = error.what();
  if (text.starts_with("[json.exception.")) {
    const auto end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

[[noreturn]] void too_deep() {
  throw JsonError("nesting deeper than " + std::to_string(kMaxNestingDepth) + " levels");
}

// nlohmann's DOM builder under the nesting limit. Its callback form would do the same, but after each
// object it walks the whole enclosing container for a discarded value: quadratic in an array's length
// (a sync list of 100,000 items took minutes).
class DepthLimitedDom {
 public:
  explicit DepthLimitedDom(Json& result) : dom_(result, true) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(Json::number_integer_t value) { return dom_.number_integer(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return dom_.number_unsigned(value); }
  bool number_float(Json::number_float_t value, const Json::string_t& text) {
    return dom_.number_float(value, text);
  }
  bool string(Json::string_t& value) { return dom_.string(value); }
  bool binary(Json::binary_t& value) { return dom_.binary(value); }
  bool start_object(std::size_t count) {
    enter();
    return dom_.start_object(count);
  }
  bool key(Json::string_t& value) { return dom_.key(value); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t count) {
    enter();
    return dom_.start_array(count);
  }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
    return dom_.parse_error(position, token, error);
  }

 private:
  // `depth_` counts the containers already open around the one starting.
  void enter() {
    if (depth_ >= kMaxNestingDepth) too_deep();
    ++depth_;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  int depth_ = 0;
};

// One per open container: an object's keys so far and the key being read.
struct OpenContainer {
  bool object = false;
  std::unordered_set<std::string> keys;
  std::string key;
};

// The depth-limited DOM builder that also calls `on_repeat` with the open containers whenever an object
// repeats a key (the last value is kept).
template <class OnRepeat>
class KeyWatchingDom : public DepthLimitedDom {
 public:
  KeyWatchingDom(Json& result, OnRepeat& on_repeat) : DepthLimitedDom(result), on_repeat_(on_repeat) {}

  bool start_object(std::size_t count) {
    const bool going_on = DepthLimitedDom::start_object(count);
    open_.push_back(OpenContainer{true, {}, {}});
    return going_on;
  }
  bool start_array(std::size_t count) {
    const bool going_on = DepthLimitedDom::start_array(count);
    open_.push_back(OpenContainer{false, {}, {}});
    return going_on;
  }
  bool end_object() {
    open_.pop_back();
    return DepthLimitedDom::end_object();
  }
  bool end_array() {
    open_.pop_back();
    return DepthLimitedDom::end_array();
  }
  bool key(Json::string_t& value) {
    open_.back().key = value;
    if (!open_.back().keys.insert(value).second) on_repeat_(open_);
    return DepthLimitedDom::key(value);
  }

 private:
  OnRepeat& on_repeat_;
  std::vector<OpenContainer> open_;
};

// Parses under the nesting limit and calls `on_repeat` with the open containers whenever an object
// repeats a key. `tagged`: nlohmann's error text as it is, else without its tag.
template <class OnRepeat>
Json parse_watching_keys(std::string_view text, bool tagged, OnRepeat&& on_repeat) {
  Json result;
  KeyWatchingDom<std::remove_reference_t<OnRepeat>> dom(result, on_repeat);
  try {
    Json::sax_parse(text.begin(), text.end(), &dom);
  } catch (const Json::exception& e) {
    // Every kind counts: a number such as 1e999 is out_of_range, not parse_error.
    throw JsonError(tagged ? std::string(e.what()) : untagged(e));
  }
  return result;
}

}  // namespace

Json parse_strict(std::string_view text) {
  return parse_watching_keys(text, true, [](const std::vector<OpenContainer>& open) {
    throw JsonError("duplicate field `" + open.back().key + "`");
  });
}

Json parse_lenient(std::string_view text) {
  Json result;
  DepthLimitedDom dom(result);
  try {
    Json::sax_parse(text.begin(), text.end(), &dom);
  } catch (const Json::exception& e) {
    throw JsonError(untagged(e));
  }
  return result;
}

Json parse_noting_duplicates(std::string_view text, std::vector<KeyPath>& duplicates) {
  return parse_watching_keys(text, false, [&](const std::vector<OpenContainer>& open) {
    KeyPath path;
    for (const OpenContainer& container : open) {
      if (container.object) path.push_back(container.key);
    }
    duplicates.push_back(std::move(path));
  });
}

Result<Json> try_parse(std::string_view text) {
  try {
    return parse_strict(text);
  } catch (const JsonError& e) {
    return Err{e.what()};
  }
}

std::string to_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string to_text(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

OrderedJson to_ordered(const Json& value) {
  return OrderedJson::parse(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

double f32(float value) {
  if (!std::isfinite(value)) return static_cast<double>(value);
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  double out = 0;
  std::from_chars(buf, end, out);
  return out;
}

namespace {
std::string float_text(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, end);
  if (std::isfinite(v) && s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}
}  // namespace

std::string describe_unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + float_text(value.get<double>()) + "`";
    case Json::value_t::string:
      return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    default:
      return "unknown value";
  }
}

namespace detail {

void invalid_type(const Json& value, std::string_view expected) {
  throw JsonError("invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected));
}

void invalid_value(const Json& value, std::string_view expected) {
  throw JsonError("invalid value: " + describe_unexpected(value) + ", expected " + std::string(expected));
}

bool read_bool(const Json& value) {
  if (!value.is_boolean()) invalid_type(value, "a boolean");
  return value.get<bool>();
}

std::string read_string(const Json& value) {
  if (!value.is_string()) invalid_type(value, "a string");
  return value.get<std::string>();
}

std::int64_t read_signed(const Json& value, std::int64_t min, std::int64_t max, std::string_view name) {
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(max)) invalid_value(value, name);
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v < min || v > max) invalid_value(value, name);
    return v;
  }
  invalid_type(value, name);
}

std::uint64_t read_unsigned(const Json& value, std::uint64_t max, std::string_view name) {
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > max) invalid_value(value, name);
    return v;
  }
  if (value.is_number_integer()) {
    // A value built in code (Json j = 12) is stored signed even when positive.
    const auto v = value.get<std::int64_t>();
    if (v < 0 || static_cast<std::uint64_t>(v) > max) invalid_value(value, name);
    return static_cast<std::uint64_t>(v);
  }
  invalid_type(value, name);
}

double read_double(const Json& value, std::string_view name) {
  if (!value.is_number()) invalid_type(value, name);
  return value.get<double>();
}

}  // namespace detail

RecordReader::RecordReader(const Json& value, std::string record,
                           std::vector<std::string_view> fields_in_order)
    : value_(value), record_(std::move(record)), fields_(std::move(fields_in_order)) {
  if (value_.is_array()) {
    if (value_.size() > fields_.size()) {
      fail("invalid length " + std::to_string(value_.size()) + ", expected struct " + record_ + " with " +
           std::to_string(fields_.size()) + " elements");
    }
  } else if (!value_.is_object()) {
    fail("invalid type: " + describe_unexpected(value_) + ", expected struct " + record_);
  }
}

const Json* find_member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const Json& value, std::string_view key) {
  const Json* member = find_member(value, key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

const Json* RecordReader::find(std::string_view key) const {
  if (value_.is_object()) {
    auto it = value_.find(key);
    return it == value_.end() ? nullptr : &*it;
  }
  for (std::size_t i = 0; i < fields_.size() && i < value_.size(); ++i) {
    if (fields_[i] == key) return &value_[i];
  }
  return nullptr;
}

void RecordReader::fail(const std::string& detail) const {
  throw JsonError(record_ + ": " + detail);
}

}  // namespace vellorand::json
