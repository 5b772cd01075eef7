#include "base/json_io.h"

#include <charconv>
#include <cmath>
#include <utility>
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

// The document built from the parser's events, under the nesting limit; a repeated key keeps its last
// value. Our own rather than nlohmann's builder: its callback form walks the whole enclosing container
// after each object (quadratic in an array's length: a sync list of 100,000 items took minutes), and
// here a repeat is seen in the object being built, so no second set of keys is kept and the path to a
// repeat is the open objects' own keys, never copied.
class DomBuilder {
 public:
  DomBuilder(Json& result, const RepeatWatch* watch) : root_(result), watch_(watch) {}

  bool null() { return put(nullptr) != nullptr; }
  bool boolean(bool value) { return put(value) != nullptr; }
  bool number_integer(Json::number_integer_t value) { return put(value) != nullptr; }
  bool number_unsigned(Json::number_unsigned_t value) { return put(value) != nullptr; }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return put(value) != nullptr; }
  bool string(Json::string_t& value) { return put(std::move(value)) != nullptr; }
  bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))) != nullptr; }
  bool start_object(std::size_t) {
    enter(Json::value_t::object);
    keys_.push_back(nullptr);
    return true;
  }
  bool key(Json::string_t& value) {
    auto& object = *open_.back()->get_ptr<Json::object_t*>();
    if (quiet_level_ == keys_.size() - 1) quiet_level_ = kNone;  // that member ended
    const auto [at, added] = object.try_emplace(std::move(value));
    keys_.back() = &at->first;
    element_ = &at->second;
    if (added || watch_ == nullptr || quiet_level_ != kNone) return true;
    const AfterRepeat after = (*watch_)(RepeatSite(keys_));
    if (after.stop_reading) return false;
    if (after.quiet_levels > 0 && after.quiet_levels <= keys_.size()) quiet_level_ = after.quiet_levels - 1;
    return true;
  }
  bool end_object() {
    if (quiet_level_ == keys_.size() - 1) quiet_level_ = kNone;
    keys_.pop_back();
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    enter(Json::value_t::array);
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    throw error;
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // Places a value where the text has it: the root, an array's next element or the last key's value.
  template <class Value>
  Json* put(Value&& value) {
    if (open_.empty()) {
      root_ = Json(std::forward<Value>(value));
      return &root_;
    }
    if (open_.back()->is_array()) {
      open_.back()->get_ptr<Json::array_t*>()->emplace_back(std::forward<Value>(value));
      return &open_.back()->get_ptr<Json::array_t*>()->back();
    }
    *element_ = Json(std::forward<Value>(value));
    return element_;
  }
  void enter(Json::value_t type) {
    if (open_.size() >= static_cast<std::size_t>(kMaxNestingDepth)) too_deep();
    open_.push_back(put(type));
  }

  Json& root_;
  const RepeatWatch* watch_;  // none: repeats are not looked at
  std::vector<Json*> open_;   // the containers being read, outermost first
  // Per open object, outermost first: the key being read, as the object holds it.
  std::vector<const std::string*> keys_;
  Json* element_ = nullptr;  // where the innermost object's current key takes its value
  // The open object whose current member shows no further repeat (an index into keys_), or kNone.
  std::size_t quiet_level_ = kNone;
};

// Parses under the nesting limit, showing `watch` (when given) the repeats. `tagged`: nlohmann's error
// text as it is, else without its tag.
Json parse_with(std::string_view text, bool tagged, const RepeatWatch* watch) {
  Json result;
  DomBuilder dom(result, watch);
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
  const RepeatWatch refuse = [](const RepeatSite& site) -> AfterRepeat {
    throw JsonError("duplicate field `" + std::string(site.repeated()) + "`");
  };
  return parse_with(text, true, &refuse);
}

Json parse_lenient(std::string_view text) {
  return parse_with(text, false, nullptr);
}

Json parse_watching_repeats(std::string_view text, const RepeatWatch& watch) {
  return parse_with(text, false, &watch);
}

Json parse_noting_repeats(std::string_view text, std::string_view nested_in, NotedRepeats& noted) {
  return parse_watching_repeats(text, [&](const RepeatSite& site) {
    if (site.size() == 1) {
      noted.top.emplace(site.repeated());
      return AfterRepeat::quiet(1);  // only this key's later repeats would follow in its member
    }
    if (site[0] == nested_in) {
      // The member's first repeat is enough: a reader refuses the whole member.
      if (!noted.nested.contains(site[1])) noted.nested.emplace(site[1], site.repeated());
      return AfterRepeat::quiet(2);
    }
    if (!noted.other) noted.other = std::string(site.repeated());
    return AfterRepeat::quiet(1);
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
