/*
 * Turns the JSON text a page sends into one of three typed messages, writes the JSON texts the
 * host sends back, and takes addresses of the program's origin apart. Incoming text is parsed once
 * with its repeated keys noted, then checked field by field; only when that parse fails does a
 * second, event-based pass look for the call's id, so the refusal can still be answered. The
 * functions share no state, and refusals come back as error results or empty optionals.
 */
#include "webview2/web_message.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace vellorand::webview2 {

namespace {

// The empty check is needed because all_of accepts an empty range. The characters are taken as
// unsigned char since isalnum is undefined for negative values. `app/open-file` passes, `app.open`
// does not.
bool valid_name(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_' || c == '|';
  });
}

// Finds the root object's integer "id" without building anything, so without the nesting limit: a call
// refused for its depth is still answered. Its events and the parser's error are all it looks at.
class IdReader {
 public:
  // The last root `id` decides: a later one that is not an integer clears an earlier integer.
  std::optional<json::Json> id;

  bool null() { return value(nullptr); }
  bool boolean(bool) { return value(nullptr); }
  bool number_integer(json::Json::number_integer_t v) { return value(v); }
  bool number_unsigned(json::Json::number_unsigned_t v) { return value(v); }
  bool number_float(json::Json::number_float_t, const json::Json::string_t&) { return value(nullptr); }
  bool string(json::Json::string_t&) { return value(nullptr); }
  bool binary(json::Json::binary_t&) { return value(nullptr); }
  bool start_object(std::size_t) { return open(true); }
  // Depth 1 is directly inside the root object, so {"args":{"id":7},"id":3} yields 3.
  bool key(json::Json::string_t& name) {
    at_id_ = depth_ == 1 && name == "id";
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(false); }
  bool end_array() { return close(); }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    // Drops an id already read, so text broken off after its id yields none.
    id.reset();
    return false;
  }

 private:
  // Consumes the flag set by key(). The callbacks for non-integers pass null, which clears the id.
  bool value(json::Json v) {
    if (at_id_) id = v.is_number_integer() ? std::optional(std::move(v)) : std::nullopt;
    at_id_ = false;
    return true;
  }
  bool open(bool object) {
    if (depth_ == 0 && !object) return false;  // not an object: no call
    // An object or array is no integer id. Clearing the flag too keeps the 1 in {"id":[1]} from
    // being taken for it.
    if (at_id_) id.reset();
    at_id_ = false;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  std::size_t depth_ = 0;
  bool at_id_ = false;
};

std::optional<json::Json> root_integer_id(std::string_view text) {
  IdReader reader;
  try {
    if (!json::Json::sax_parse(text.begin(), text.end(), &reader)) return std::nullopt;
  } catch (const json::Json::exception&) {
    return std::nullopt;
  }
  return reader.id;
}

}  // namespace

Result<PageMessage> read_page_message(std::string_view json_text, std::optional<json::Json>* call_id) {
  json::NotedRepeats repeats;
  json::Json message;
  try {
    message = json::parse_noting_repeats(json_text, "args", repeats);
  } catch (const json::JsonError& e) {
    // Replaces whatever the caller had there, with none if this pass fails as well.
    if (call_id != nullptr) *call_id = root_integer_id(json_text);
    return Err{std::string("invalid page message: ") + e.what()};
  }
  if (!message.is_object()) return Err{"invalid page message: not a JSON object"};
  const auto* id = json::find_member(message, "id");
  // Set before the checks below, so that their refusals can be answered under this id.
  if (call_id != nullptr && id != nullptr && id->is_number_integer()) *call_id = *id;
  const auto type = json::string_member(message, "type");
  if (!type) return Err{"invalid page message: no `type`"};
  // A call's arguments are the command's to judge; any other repeat makes the message ambiguous.
  std::optional<std::string> repeated;
  // A repeat in `top` refuses every type, `type` itself included. Those in `nested` refuse only
  // other types; a call carries them along in its InvokeMessage.
  if (!repeats.top.empty()) {
    repeated = *repeats.top.begin();
  } else if (*type != "invoke" && !repeats.nested.empty()) {
    repeated = repeats.nested.begin()->second;
  } else if (*type != "invoke") {
    repeated = repeats.other;
  }
  if (repeated) return Err{"invalid page message: duplicate field `" + *repeated + "`"};
  if (*type == "invoke") {
    const auto command = json::string_member(message, "command");
    if (id == nullptr || !id->is_number_integer()) return Err{"invalid call: `id` is not an integer"};
    if (!command || !valid_name(*command)) return Err{"invalid call: no valid `command`"};
    const auto* args = json::find_member(message, "args");
    if (args != nullptr && !args->is_null() && !args->is_object())
      return Err{"invalid call: `args` is not an object"};
    // Missing and null `args` both become an empty object, so the command always receives an
    // object.
    return PageMessage{InvokeMessage{*id, *command,
                                     args == nullptr || args->is_null() ? json::Json::object() : *args,
                                     std::move(repeats.nested)}};
  }
  if (*type == "emit") {
    const auto event = json::string_member(message, "event");
    if (!event || !valid_name(*event)) return Err{"invalid emit: no valid `event`"};
    const auto* payload = json::find_member(message, "payload");
    // A missing payload and an explicit null give the same message.
    return PageMessage{EmitMessage{*event, payload == nullptr ? json::Json() : *payload}};
  }
  if (*type == "drop") return PageMessage{DropMessage{}};
  return Err{"invalid page message: unknown type " + *type};
}

std::string reply_message(const json::Json& id, bool ok, const json::OrderedJson& value) {
  json::OrderedJson out;
  out["type"] = "reply";
  out["id"] = json::to_ordered(id);
  // Exactly one of the two keys is written; the page tells success from failure by which one is
  // there.
  out[ok ? "ok" : "err"] = value;
  return json::to_text(out);
}

std::string taken_message(const json::Json& id) {
  json::OrderedJson out;
  out["type"] = "taken";
  out["id"] = json::to_ordered(id);
  return json::to_text(out);
}

std::string event_message(std::string_view event, const json::OrderedJson& payload) {
  json::OrderedJson out;
  out["type"] = "event";
  out["event"] = std::string(event);
  out["payload"] = payload;
  return json::to_text(out);
}

std::optional<OwnAddress> own_address(std::string_view uri) {
  // A text shorter than the origin gives a shorter piece here and simply compares unequal.
  if (uri.substr(0, kOrigin.size()) != kOrigin) return std::nullopt;
  auto rest = uri.substr(kOrigin.size());
  // "http://vellorand.localhost.evil.example/" and "...localhost:8080/" are other origins.
  if (!rest.empty() && rest.front() != '/') return std::nullopt;
  // The fragment goes first, so that a `?` inside it does not start a query: `/a#b?c` has the path
  // `/a` and no query.
  rest = rest.substr(0, rest.find('#'));
  const auto question = rest.find('?');
  OwnAddress address;
  address.path = rest.substr(0, question);
  if (question != std::string_view::npos) address.query = rest.substr(question + 1);
  // Only the bare origin gets here with an empty path; it means the same document as with the
  // slash.
  if (address.path.empty()) address.path.push_back('/');
  return address;
}

bool is_own_origin(std::string_view uri) {
  return own_address(uri).has_value();
}

std::string query_value(std::string_view query, std::string_view name) {
  std::size_t pos = 0;
  // For `x` in `window=badge&x=1` the first pair ends at 12, the search resumes at 13 and returns
  // `1`. The first match wins, and values are returned without percent-decoding.
  while (pos <= query.size()) {
    // The last pair has no `&` after it; min turns npos into the end of the query.
    const auto end = std::min(query.find('&', pos), query.size());
    const auto pair = query.substr(pos, end - pos);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) == name)
      return eq == std::string_view::npos ? std::string() : std::string(pair.substr(eq + 1));
    pos = end + 1;
  }
  return {};
}

}  // namespace vellorand::webview2
