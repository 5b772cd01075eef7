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
  static constexpr std::string_view kAllWindows = "*";
  struct Emitted {
    std::string window;  // "*": to every window
    std::string event;
    json::OrderedJson payload;
  };

  // Set before the events are sent: every emit fails with `fail_with`; an emit of `failing_event` fails
  // with "emit failed: <event>". The event is kept either way.
  std::optional<std::string> fail_with;
  std::optional<std::string> failing_event;

  Result<void> emit_to_all_windows(std::string_view event, const json::OrderedJson& payload) override {
    return emit_to_window(kAllWindows, event, payload);
  }
  Result<void> emit_to_window(std::string_view window, std::string_view event,
                              const json::OrderedJson& payload) override {
    std::lock_guard lock(mutex_);
    emitted_.push_back({std::string(window), std::string(event), payload});
    if (fail_with) return Err{*fail_with};
    if (failing_event == event) return Err{"emit failed: " + *failing_event};
    return {};
  }

  std::vector<Emitted> emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
  }
  // The events of this name, to any window, in order.
  std::vector<Emitted> named(std::string_view event) const {
    std::vector<Emitted> out;
    for (Emitted& sent : emitted()) {
      if (sent.event == event) out.push_back(std::move(sent));
    }
    return out;
  }
  // The payloads of `event` sent to every window, in order.
  std::vector<json::Json> payloads(std::string_view event) const {
    std::vector<json::Json> out;
    for (const Emitted& sent : emitted()) {
      if (sent.window == kAllWindows && sent.event == event) out.emplace_back(sent.payload);
    }
    return out;
  }
  // The names of the events sent to every window, in order.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const Emitted& sent : emitted()) {
      if (sent.window == kAllWindows) out.push_back(sent.event);
    }
    return out;
  }
  // The text member `member` of each `event` sent to every window, in order ("" where it is missing).
  std::vector<std::string> member_of(std::string_view event, const std::string& member) const {
    std::vector<std::string> out;
    for (const json::Json& payload : payloads(event)) out.push_back(payload.value(member, ""));
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    emitted_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Emitted> emitted_;
};

}  // namespace vellorand::testing
