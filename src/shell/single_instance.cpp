/*
 * Builds and reads the one-line JSON message that passes a later start's arguments and folder to
 * the running instance. encode() writes it on the sending side; accept() runs the received line
 * through decode() and turns every refusal into a logged warning and no message. safe_name() gives
 * both sides the same name for the same identifier and limit.
 */
#include "shell/single_instance.h"

#include <cctype>
#include <cstdio>
#include <exception>

#include "base/ids.h"
#include "base/json_io.h"
#include "base/log.h"

namespace vellorand::shell::handover {

std::string encode(const std::vector<std::string>& args, const std::string& cwd) {
  json::Json message = {{"args", args}, {"cwd", cwd}};
  return json::to_text(message) + "\n";
}

Result<Message> decode(std::string_view line) {
  try {
    auto doc = json::parse_strict(line);
    if (!doc.is_object()) return Err{"the hand-over message is not a JSON object"};
    if (!doc.contains("args") || !doc.contains("cwd"))
      return Err{"the hand-over message lacks \"args\" or \"cwd\""};
    Message message;
    message.args = json::read<std::vector<std::string>>(doc.at("args"));
    message.cwd = json::read<std::string>(doc.at("cwd"));
    return message;
  } catch (const std::exception& e) {
    // Exceptions from parsing or from a wrongly typed member end up here, so bad input becomes an
    // error and does not unwind the listener thread.
    return Err{std::string("malformed hand-over message: ") + e.what()};
  }
}

std::string safe_name(const std::string& identifier, std::size_t max_length) {
  std::string name;
  for (char c : identifier)
    name += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') ? c : '_';
  if (name.size() <= max_length) return name;
  char hash[17];
  // The hash covers the original identifier, so "a/b" and "a_b", which both read "a_b" after
  // replacement, still hash as different inputs. The result is 26 characters, whatever max_length
  // is.
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(ids::fnv1a64(identifier)));
  return "vellorand-" + std::string(hash);
}

std::optional<Message> accept(const std::optional<std::string>& line) {
  auto logger = log::get("app_lib::shell");
  if (!line) {
    logger->warn("Single instance: a later start sent no readable message");
    return std::nullopt;
  }
  auto message = decode(*line);
  if (!message.ok()) {
    logger->warn("Single instance: {}", message.error());
    return std::nullopt;
  }
  return std::move(message).value();
}

}  // namespace vellorand::shell::handover
