// One call from a page: the command name, its arguments, the calling window and the way back.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/json_io.h"

namespace vellorand::shell {

// The one-shot answer channel of a call. The first resolve/reject wins; a call dropped without an
// answer (the shell shut down with it queued) is rejected so the page's promise never hangs.
class Reply {
 public:
  using Sink = std::function<void(bool ok, json::OrderedJson value)>;

  Reply() = default;
  explicit Reply(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

  void resolve(json::OrderedJson value) const { deliver(true, std::move(value)); }
  void reject(json::OrderedJson value) const { deliver(false, std::move(value)); }
  bool answered() const { return !state_ || state_->answered.load(); }

 private:
  struct State {
    explicit State(Sink s) : sink(std::move(s)) {}
    ~State() {
      if (!answered.load() && sink) sink(false, "the call was dropped before it was answered");
    }
    Sink sink;
    std::atomic<bool> answered{false};
  };
  void deliver(bool ok, json::OrderedJson value) const {
    if (!state_ || state_->answered.exchange(true)) return;
    if (state_->sink) state_->sink(ok, std::move(value));
  }
  std::shared_ptr<State> state_;
};

using Bytes = std::vector<std::uint8_t>;

struct Invocation {
  std::string command;
  std::variant<json::Json, Bytes> payload = json::Json::object();
  std::string window;  // label of the calling window
  Reply reply;
  // Per argument, the first key repeated in or under it: refused only where read.
  json::MemberRepeats duplicate_keys;
};

}  // namespace vellorand::shell
