// `backend_transcribe_file`: an audio file the user picked on disk, measured, uploaded to the
// service's transcription endpoint and kept in the history (and the cloud history) as a dictation
// is, without inserting text anywhere.
//
// Runs as one task on the asynchronous runtime; the file is probed and read on that task. The
// `backend` lock is taken at most twice (before the upload, before the cloud push), each time only
// to copy the client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json_io.h"
#include "base/result.h"
#include "state/app_state.h"

namespace vellorand::dictation {

// Files longer than this are refused before anything is read or sent.
inline constexpr double kMaxFileTranscriptionSeconds = 1200.0;
inline constexpr std::string_view kFileTooLongError = "Audio duration exceeds 20 minutes";

struct FileTranscriptionArgs {
  std::string file_path;
  std::optional<std::string>
      filename;  // reported to the service and the history; the path's name when absent
  std::optional<std::uint64_t> profile_id;
};

// The service's reply (or the mock answer) unchanged; else "Audio duration exceeds 20 minutes",
// "lock", or the `BackendError` JSON text of a failed request (after a failed history row).
Result<json::Json> backend_transcribe_file(state::AppState& state, const FileTranscriptionArgs& args);

// The "duration_seconds" form text: the shortest fixed decimal that reads back to the same number
// (90 → "90", 12.5 → "12.5").
std::string duration_form_text(double seconds);

}  // namespace vellorand::dictation
