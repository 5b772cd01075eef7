// The program's port for events to the front-end windows, the one way every module sends them. The shell
// implements it when it wires AppState; insertion, audio levels, the SpeechMike, the service
// configuration, the updater's download, history and sync, hotkeys, the dictation context and the
// start-up settings are given it, and tests pass fakes.
#pragma once

#include <string_view>

#include "base/json_io.h"
#include "base/result.h"

namespace vellorand::window_events {

class WindowEvents {
 public:
  virtual ~WindowEvents() = default;
  // Payloads leave as given: a record keeps its members' declared order, a run-time map (a json::Json,
  // converted on the way in) its sorted keys. Callers ignore failures except where an operation says
  // otherwise; an error is the emitter's own text.
  virtual Result<void> emit_to_all_windows(std::string_view event, const json::OrderedJson& payload) = 0;
  // Emit to one window by label ("main", "badge"); fails when no such window is open.
  virtual Result<void> emit_to_window(std::string_view label, std::string_view event,
                                      const json::OrderedJson& payload) = 0;
};

}  // namespace vellorand::window_events
