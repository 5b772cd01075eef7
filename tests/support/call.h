// Calls a command the way a page does and waits for the answer.
#pragma once

#include <chrono>
#include <future>
#include <string>

#include "commands/dispatcher.h"
#include "shell/headless_shell.h"
#include "support/patience.h"

namespace vellorand::testing {

struct Answer {
  bool ok = false;
  json::OrderedJson value;
};

inline shell::HeadlessShellOptions quiet_shell() {
  shell::HeadlessShellOptions o;
  o.serve_ipc = false;
  return o;
}

// Builds the invocation and a future for its answer.
inline std::pair<shell::Invocation, std::future<Answer>> make_call(
    std::string command, std::variant<json::Json, shell::Bytes> payload, std::string window = "main") {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  shell::Invocation inv;
  inv.command = std::move(command);
  inv.payload = std::move(payload);
  inv.window = std::move(window);
  inv.reply = shell::Reply([promise](bool ok, json::OrderedJson value) {
    promise->set_value({ok, std::move(value)});
  });
  return {std::move(inv), std::move(future)};
}

inline Answer wait(std::future<Answer>& future) {
  if (future.wait_for(kPatience) != std::future_status::ready) return {false, "no answer"};
  return future.get();
}

// Arguments as the bridge hands them over: parsed from the page's JSON text.
inline std::variant<json::Json, shell::Bytes> as_received(std::variant<json::Json, shell::Bytes> payload) {
  if (auto* j = std::get_if<json::Json>(&payload)) return json::parse_strict(j->dump());
  return payload;
}

// Routes through the shell on the calling thread (no event loop running), as the main thread would.
inline Answer call(shell::HeadlessShell& shell, std::string command,
                   std::variant<json::Json, shell::Bytes> payload, std::string window = "main") {
  auto [inv, future] = make_call(std::move(command), as_received(std::move(payload)), std::move(window));
  shell.route(std::move(inv));
  return wait(future);
}

// A page's call of a window command, answered as the shell's grant table lets it through: {"ok": value}
// or {"err": text}.
inline json::OrderedJson shell_call(shell::Shell& shell, const std::string& window,
                                    const std::string& command, json::Json args) {
  auto [invocation, future] = make_call(command, std::move(args), window);
  shell::handle_shell_command(shell, invocation);
  auto answer = future.get();
  return json::OrderedJson{{answer.ok ? "ok" : "err", std::move(answer.value)}};
}

}  // namespace vellorand::testing
