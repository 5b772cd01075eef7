// Finishing a voice dictation: the capture stop, the minimum-length gate, the upload, the reply, the
// microphone notices, the insertion, the events, telemetry, the history row and the settle.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "audio/level_meter.h"
#include "base/clock.h"
#include "base/json_io.h"
#include "base/result.h"
#include "state/app_state.h"

namespace vellorand::commands {

inline constexpr std::string_view kTranscriptionResultEvent = "transcription_result";

// The service's reply (or the mock reply), the skipped payload of a recording too short to upload, or
// an error text.
Result<json::Json> finish_voice_transcription(const state::AppHandle& app,
                                              const std::optional<std::string>& expected_workflow_id);

// Per input device: the last outcomes and when each notice was last raised.
class MicNoticeHistory {
 public:
  // The notice to raise for one recording's level summary ("mic_level_low", "mic_clipping"), if any.
  std::optional<std::string> record(const std::string& device_key, const audio::AudioLevelSummary& level,
                                    Clock::SteadyTime now);

 private:
  enum class Outcome { ok, level_low, clipping };
  struct Entry {
    std::deque<Outcome> outcomes;
    std::map<Outcome, Clock::SteadyTime> raised;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

// The process-wide history the finish uses.
MicNoticeHistory& mic_notice_history();

}  // namespace vellorand::commands
