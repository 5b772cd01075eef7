#include "webview2/web_message.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace vellorand::webview2 {

namespace {

bool valid_name(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_' || c == '|';
  });
}

}  // namespace

Result<PageMessage> read_page_message(std::string_view json_text) {
  std::vector<json::KeyPath> duplicates;
  json::Json message;
  try {
    message = json::parse_noting_duplicates(json_text, duplicates);
  } catch (const json::JsonError& e) {
    return Err{std::string("invalid page message: ") + e.what()};
  }
  if (!message.is_object()) return Err{"invalid page message: not a JSON object"};
  const auto type = json::string_member(message, "type");
  if (!type) return Err{"invalid page message: no `type`"};
  std::vector<json::KeyPath> argument_duplicates;
  for (auto& path : duplicates) {
    if (*type == "invoke" && path.size() > 1 && path[0] == "args") {
      argument_duplicates.emplace_back(std::next(path.begin()), path.end());
    } else if (*type != "invoke" || path.size() == 1) {
      return Err{"invalid page message: duplicate field `" + path.back() + "`"};
    }
  }
  if (*type == "invoke") {
    const auto* id = json::find_member(message, "id");
    const auto command = json::string_member(message, "command");
    if (id == nullptr || !id->is_number_integer()) return Err{"invalid call: `id` is not an integer"};
    if (!command || !valid_name(*command)) return Err{"invalid call: no valid `command`"};
    const auto* args = json::find_member(message, "args");
    if (args != nullptr && !args->is_null() && !args->is_object())
      return Err{"invalid call: `args` is not an object"};
    return PageMessage{InvokeMessage{*id, *command,
                                     args == nullptr || args->is_null() ? json::Json::object() : *args,
                                     std::move(argument_duplicates)}};
  }
  if (*type == "emit") {
    const auto event = json::string_member(message, "event");
    if (!event || !valid_name(*event)) return Err{"invalid emit: no valid `event`"};
    const auto* payload = json::find_member(message, "payload");
    return PageMessage{EmitMessage{*event, payload == nullptr ? json::Json() : *payload}};
  }
  if (*type == "drop") return PageMessage{DropMessage{}};
  return Err{"invalid page message: unknown type " + *type};
}

std::string reply_message(const json::Json& id, bool ok, const json::OrderedJson& value) {
  json::OrderedJson out;
  out["type"] = "reply";
  out["id"] = json::to_ordered(id);
  out[ok ? "ok" : "err"] = value;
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
  if (uri.substr(0, kOrigin.size()) != kOrigin) return std::nullopt;
  auto rest = uri.substr(kOrigin.size());
  // "http://vellorand.localhost.evil.example/" and "...localhost:8080/" are other origins.
  if (!rest.empty() && rest.front() != '/') return std::nullopt;
  rest = rest.substr(0, rest.find('#'));
  const auto question = rest.find('?');
  OwnAddress address;
  address.path = rest.substr(0, question);
  if (question != std::string_view::npos) address.query = rest.substr(question + 1);
  if (address.path.empty()) address.path.push_back('/');
  return address;
}

bool is_own_origin(std::string_view uri) {
  return own_address(uri).has_value();
}

std::string query_value(std::string_view query, std::string_view name) {
  std::size_t pos = 0;
  while (pos <= query.size()) {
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
