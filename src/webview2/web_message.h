// The messages between a page inside WebView2 and its host, as JSON. The page sends
// {"type":"invoke","id":<number>,"command":<name>,"args":<object>}, {"type":"emit","event":<name>,
// "payload":<any>} and {"type":"drop"} (with the dropped files as additional objects); the host answers
// every call whose id it can read, {"type":"reply","id":<id>,"ok":<value>} or {"type":"reply","id":<id>,
// "err":<value>}, after telling a call it read that it took it ({"type":"taken","id":<id>}, sent as the
// message is received: the page gives up only on a call not taken while it heard nothing from the host
// for the loopback bridge's request deadline), and sends events as {"type":"event","event":<name>,
// "payload":<any>}. Pure, so that both ends' shapes are tested on Linux.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json_io.h"
#include "base/result.h"

namespace vellorand::webview2 {

// The program's own origin inside WebView2; its pages are served under it and only it may call.
inline constexpr std::string_view kOrigin = "http://vellorand.localhost";

struct InvokeMessage {
  json::Json id;  // a number, echoed in the reply
  std::string command;
  json::Json args;  // an object
  // Per argument, the first key repeated in or under it: refused only where the command reads that
  // argument, as for a call through the loopback bridge.
  json::MemberRepeats duplicate_keys;
};
struct EmitMessage {
  std::string event;
  json::Json payload;
};
struct DropMessage {};

using PageMessage = std::variant<InvokeMessage, EmitMessage, DropMessage>;

// The message, or why it is refused. Any label the page writes into it is ignored: the calling window is
// the web view the message came from. A key repeated in a call's envelope, or anywhere in another
// message, refuses the message. `call_id` gets the message's integer `id` whenever the text is an object
// carrying one, so that a refused call is answered with the refusal.
Result<PageMessage> read_page_message(std::string_view json_text,
                                      std::optional<json::Json>* call_id = nullptr);

std::string reply_message(const json::Json& id, bool ok, const json::OrderedJson& value);
std::string taken_message(const json::Json& id);
std::string event_message(std::string_view event, const json::OrderedJson& payload);

// Whether a document address belongs to the program's origin ("http://vellorand.localhost/..." only).
bool is_own_origin(std::string_view uri);

// The path and query of an address of the program's origin ("/index.html", "window=main"); none for any
// other address.
struct OwnAddress {
  std::string path;
  std::string query;
};
std::optional<OwnAddress> own_address(std::string_view uri);

// A query parameter's value ("window" of "window=badge&x=1"), "" when absent.
std::string query_value(std::string_view query, std::string_view name);

}  // namespace vellorand::webview2
