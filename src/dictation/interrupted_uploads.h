// Dictations whose upload never got an answer because the program ended: a graceful quit writes their
// failed row before the process goes, and the next start adopts a recording file that has no row.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "base/clock.h"
#include "dictation/recording_finish.h"
#include "settings/setting_groups.h"
#include "state/app_state.h"

namespace vellorand::dictation {

// The error text of such a row.
inline constexpr std::string_view kUploadInterruptedText =
    "The upload was interrupted: the program ended before the service replied";

// Held while an upload is in flight: the row it leaves if the quit comes first. `release` takes it
// back; false when the quit has already written it (the finish must then write nothing more).
class InterruptibleUpload {
 public:
  InterruptibleUpload(state::AppState& state, const StoppedRecording& rec,
                      std::optional<std::uint64_t> profile_id);
  ~InterruptibleUpload();
  InterruptibleUpload(const InterruptibleUpload&) = delete;
  InterruptibleUpload& operator=(const InterruptibleUpload&) = delete;
  bool release();

 private:
  state::AppState& state_;
  std::string key_;
  bool registered_ = false;
};

// At quit: writes the row of every upload still in flight. Returns how many were written.
int record_interrupted_uploads(state::AppState& state);

// The duration in seconds of a recording file; none when it cannot be read.
using RecordingDurationProbe = std::function<std::optional<double>(const std::filesystem::path&)>;

struct RecordingAdoption {
  int adopted = 0;
  int temp_files_removed = 0;
};

// At start: a "recording-<ms>.ogg|mp3" of the recordings folder that no history row names becomes a
// failed dictation with its audio, dated by its name; temporary recording files older than a day are
// removed. Failures are logged; nothing is ever deleted but those temporary files.
RecordingAdoption adopt_interrupted_recordings(const settings::HistorySettings& settings,
                                               const std::filesystem::path& recordings_dir, Clock& clock,
                                               const RecordingDurationProbe& duration);

}  // namespace vellorand::dictation
