// The microphone notices of a finished dictation: per input device, the last recordings' level outcomes
// decide whether its level is too low or it clips often enough to tell the user, at most once a day each.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "audio/level_meter.h"
#include "base/clock.h"

namespace vellorand::audio {

// Per input device: the last outcomes and when each notice was last raised. Any thread.
class MicNoticeHistory {
 public:
  // The notice to raise for one recording's level summary ("mic_level_low", "mic_clipping"), if any.
  std::optional<std::string> record(const std::string& device_key, const AudioLevelSummary& level,
                                    Clock::SteadyTime now);

 private:
  enum class Outcome { ok, level_low, clipping };
  struct Entry {
    std::deque<Outcome> outcomes;
    std::map<Outcome, Clock::SteadyTime> raised;
  };
  std::mutex mutex_;  // guards entries_
  std::map<std::string, Entry> entries_;
};

}  // namespace vellorand::audio
