// One shell's windows as the window-events port, for a command body that sends to the shell it was
// called from. Any thread, as the shell's own emits.
#pragma once

#include "shell/shell.h"
#include "window_events/window_events.h"

namespace vellorand::shell {

class ShellEvents final : public window_events::WindowEvents {
 public:
  explicit ShellEvents(Shell& shell) : shell_(shell) {}
  Result<void> emit_to_all_windows(std::string_view event, const json::OrderedJson& payload) override {
    shell_.emit(event, payload);
    return {};
  }
  Result<void> emit_to_window(std::string_view label, std::string_view event,
                              const json::OrderedJson& payload) override {
    return shell_.emit_to(label, event, payload);
  }

 private:
  Shell& shell_;
};

}  // namespace vellorand::shell
