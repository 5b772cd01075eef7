// The window-events port as a record: every event kept with the window it was sent to, safe from any
// thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "window_events/window_events.h"

namespace vellorand::testing {

class RecordingEvents final : public window_events::WindowEvents {
 public:
  struct Emitted {
    std::string window;  // "*": to every window
    std::string event;
    json::OrderedJson payload;
  };

  std::optional<std::string> fail_with;  // every emit fails with this text

  Result<void> emit_to_all_windows(std::string_view event, const json::OrderedJson& payload) override {
    return emit_to_window("*", event, payload);
  }
  Result<void> emit_to_window(std::string_view window, std::string_view event,
                              const json::OrderedJson& payload) override {
    std::lock_guard lock(mutex_);
    emitted_.push_back({std::string(window), std::string(event), payload});
    if (fail_with) return Err{*fail_with};
    return {};
  }

  std::vector<Emitted> emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
  }

  // The text member `member` of each `event` sent to every window, in order ("" where it is missing).
  std::vector<std::string> member_of(std::string_view event, const std::string& member) const {
    std::vector<std::string> out;
    for (const Emitted& sent : emitted()) {
      if (sent.window == "*" && sent.event == event) out.push_back(sent.payload.value(member, ""));
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Emitted> emitted_;
};

}  // namespace vellorand::testing
