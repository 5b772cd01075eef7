/*
 * Keeps a dictation whose upload got no answer because the program ended, by two routes. While an
 * upload runs, an InterruptibleUpload keeps a row-writing closure in the state's
 * interrupted_upload_rows map, and record_interrupted_uploads takes the whole map and runs the
 * closures. Whichever side removes an entry first decides who writes the row.
 * adopt_interrupted_recordings covers an end without that pass: it compares the recordings folder
 * with the audio paths in the history and logs a failed row for a file that none of them names.
 */
#include "dictation/interrupted_uploads.h"

#include <algorithm>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/utf8.h"
#include "dictation/recording_storage.h"
#include "history/history_db.h"
#include "history/history_write.h"

namespace vellorand::dictation {

namespace fs = std::filesystem;

namespace {

auto logger() {
  return log::get("app_lib::commands");
}

constexpr auto kTempRecordingMaxAge = std::chrono::hours(24);

// "recording-<ms>.ogg" or ".mp3", as save_recording_file names them: the time in the name.
std::optional<std::chrono::system_clock::time_point> recording_time(std::string_view name) {
  constexpr std::string_view prefix = "recording-";
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  // The first dot ends the digits, so "recording-1700000000000.ogg" yields 1700000000000 ms, while
  // "recording-1700000000000.ogg.bak" has the extension "ogg.bak" and is refused.
  const auto dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view digits = name.substr(0, dot);
  const std::string_view ext = name.substr(dot + 1);
  if (ext != "ogg" && ext != "mp3") return std::nullopt;
  // Thirteen digits reach the year 2286; more would leave the clock's range.
  if (digits.empty() || digits.size() > 15 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(std::stoll(std::string(digits))));
}

// ".recording-<ms>.<ext>.tmp-<pid>-<n>", the atomic write's temporary name.
bool is_temp_recording(std::string_view name) {
  // The leading dot keeps these names apart from finished recordings: recording_time wants
  // "recording-" at the very start.
  return name.starts_with(".recording-") && name.find(".tmp-") != std::string_view::npos;
}

}  // namespace

InterruptibleUpload::InterruptibleUpload(state::AppState& state, const StoppedRecording& rec,
                                         std::optional<std::uint64_t> profile_id)
    : state_(state), key_(rec.workflow_id) {
  if (!rec.eligible) return;  // no row would be written for it anyway
  FailedTranscription failed;
  failed.audio_path = rec.audio_path;
  failed.duration_seconds = rec.capture.duration_secs;
  if (profile_id) failed.profile_id = static_cast<std::int64_t>(*profile_id);
  failed.stopped_at = rec.stopped_at;
  failed.started_at = rec.started_at;
  failed.error = std::string(kUploadInterruptedText);
  failed.apply_min_duration = false;
  const settings::HistorySettings history = rec.history;
  Clock& clock = state.clock;
  // If the lock fails, registered_ stays false: the upload still runs, but a quit leaves no row
  // for it through this map.
  auto rows = state.interrupted_upload_rows.lock();
  if (!rows.ok()) return;
  (*rows.value())[key_] = [history, failed, &clock, flushed = rec.audio_flushed] {
    // The row names the audio file, so its flush must end first. The handle is invalid when no
    // audio was saved, and waiting on it then would be an error.
    if (flushed.valid()) flushed.wait();
    return log_failed_transcription(history, failed, {}, clock).written;
  };
  registered_ = true;
}

// Covers an upload that ends by an exception: an entry left behind would make the quit write a row
// for an upload no longer running. After an explicit release this does nothing.
InterruptibleUpload::~InterruptibleUpload() {
  (void)release();
}

// False means the entry was registered but record_interrupted_uploads has already taken it. An
// upload that was never registered, a second call and a failed lock all answer true, so the caller
// goes on as usual.
bool InterruptibleUpload::release() {
  if (!registered_) return true;
  registered_ = false;
  auto rows = state_.interrupted_upload_rows.lock();
  if (!rows.ok()) return true;
  return rows.value()->erase(key_) > 0;
}

int record_interrupted_uploads(state::AppState& state) {
  std::map<std::string, std::function<bool()>> pending;
  {
    auto rows = state.interrupted_upload_rows.lock();
    if (!rows.ok()) return 0;
    // The swap empties the shared map under the lock, and the slow writes run after it is let go.
    // From here on a release() of one of these uploads answers false, even before its row is
    // written.
    pending.swap(*rows.value());
  }
  int written = 0;
  for (auto& [workflow_id, write] : pending) {
    // Caught per entry, so one failing write does not cost the others their rows.
    try {
      if (!write()) continue;
      ++written;
      logger()->warn("Upload of workflow_id={} interrupted by the quit; kept as a failed dictation",
                     workflow_id);
    } catch (const std::exception& e) {
      logger()->error("Failed to keep the interrupted dictation {}: {}", workflow_id, e.what());
    }
  }
  return written;
}

// Has to run before new recordings are saved: a file whose upload is still in flight has no row
// yet either and would be adopted.
RecordingAdoption adopt_interrupted_recordings(const settings::HistorySettings& settings,
                                               const fs::path& recordings_dir, Clock& clock,
                                               const RecordingDurationProbe& duration) {
  RecordingAdoption out;
  std::error_code ec;
  if (!fs::is_directory(recordings_dir, ec)) return out;

  const auto temp_cutoff = clock.system_now() - kTempRecordingMaxAge;
  std::vector<std::pair<std::chrono::system_clock::time_point, fs::path>> unclaimed;
  for (fs::directory_iterator it(recordings_dir, ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from ec, so trouble with one entry does not end the walk over the folder.
    std::error_code entry_ec;
    // Links are never followed: only files this program wrote are adopted or removed.
    if (!fs::is_regular_file(it->symlink_status(entry_ec))) continue;
    const std::string name = utf8::from_path(it->path().filename());
    if (is_temp_recording(name)) {
      const auto written = it->last_write_time(entry_ec);
      // A file whose age cannot be read stays. With the 24-hour limit, one written 25 hours ago
      // goes and one written 23 hours ago stays.
      if (entry_ec || std::chrono::file_clock::to_sys(written) >= temp_cutoff) continue;
      if (fs::remove(it->path(), entry_ec)) {
        ++out.temp_files_removed;
      } else if (entry_ec) {
        logger()->warn("Failed to remove temporary recording {}: {}", utf8::from_path(it->path()),
                       entry_ec.message());
      }
    } else if (auto time = recording_time(name)) {
      unclaimed.emplace_back(*time, it->path());
    }
  }
  if (ec)
    logger()->warn("Failed to list the recordings folder {}: {}", utf8::from_path(recordings_dir),
                   ec.message());
  // Checked after the walk, so old temporary files are removed even when the history is off.
  if (unclaimed.empty() || !settings.enabled || history::history_disabled()) return out;

  auto db = history::open_history_db();
  // Without the list of claimed names, files that already have a row would be adopted again, so a
  // database failure ends the adoption here.
  if (!db.ok()) {
    logger()->warn("Recordings without a history row not checked: {}", db.error());
    return out;
  }
  auto paths = history::collect_audio_paths(*db, "SELECT file_path FROM AudioRecordings");
  if (!paths.ok()) {
    logger()->warn("Recordings without a history row not checked: {}", paths.error());
    return out;
  }
  // Names are unique to the millisecond, so a row naming the file anywhere claims it.
  std::set<std::string> claimed;
  for (const auto& path : *paths) claimed.insert(utf8::from_path(utf8::to_path(path).filename()));

  // Oldest first, so the rows are added in the order the dictations were made.
  std::sort(unclaimed.begin(), unclaimed.end());
  for (const auto& [stopped_at, path] : unclaimed) {
    if (claimed.contains(utf8::from_path(path.filename()))) continue;
    FailedTranscription failed;
    failed.audio_path = path;
    // A missing probe or an unreadable file counts as 0 seconds, and the start then equals the
    // stop.
    failed.duration_seconds = std::max(0.0, duration ? duration(path).value_or(0.0) : 0.0);
    failed.stopped_at = stopped_at;
    // The name holds the stop time: stopped at 1700000012500 ms with 12.5 seconds of audio gives a
    // start of 1700000000000 ms.
    failed.started_at =
        stopped_at - std::chrono::milliseconds(static_cast<std::int64_t>(failed.duration_seconds * 1000.0));
    failed.error = std::string(kUploadInterruptedText);
    failed.apply_min_duration = false;
    // A file whose row was not written stays unclaimed, so a later run considers it again.
    if (log_failed_transcription(settings, failed, {}, clock).written) {
      ++out.adopted;
      logger()->warn("Recording {} had no history row; kept as a failed dictation", utf8::from_path(path));
    }
  }
  return out;
}

}  // namespace vellorand::dictation
