// `history_updated`: what tells the windows that the history changed, and which change it was.
#pragma once

#include <string>
#include <string_view>

#include "base/json_io.h"
#include "window_events/window_events.h"

namespace vellorand::history {

// `details` with {"source": source} added, to every window; delivery failures are ignored and no port
// sends nothing.
inline void emit_history_updated(window_events::WindowEvents* events, std::string_view source,
                                 json::Json details = json::Json::object()) {
  if (!events) return;
  details["source"] = std::string(source);
  (void)events->emit_to_all_windows("history_updated", details);
}

}  // namespace vellorand::history
