/*
 * Sends an audio file chosen by the user to the transcription service and records the outcome. The
 * file is opened and its duration probed first, which allows one that is too long to be refused
 * before the upload. The request streams the file as a multipart form, and the reply is then mined
 * for texts, model, duration and a reported failure. A request that fails leaves a failed history
 * row and returns an error; a reply that reports a failure is recorded with it and still returned.
 * Cloud sync follows the history row, or runs alone when history is off.
 */
#include "dictation/file_transcription.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>

#include "audio/duration_probe.h"
#include "backend/command_frame.h"
#include "backend/multipart.h"
#include "backend/service_call.h"
#include "backend/upload_file.h"
#include "base/debug_text.h"
#include "base/env.h"
#include "base/ids.h"
#include "base/log.h"
#include "base/utf8.h"
#include "dictation/recording_finish.h"
#include "dictation/recording_storage.h"
#include "dictation/transcription_reply.h"
#include "history/history_write.h"
#include "platform/text_encoding.h"
#include "settings/setting_groups.h"

namespace vellorand::dictation {
namespace {

using json::Json;

constexpr std::string_view kMockText = "Mock transcription result";
// This name goes to the service when the path has no usable last component; the one below is used
// for the log and the sync request instead.
constexpr std::string_view kFallbackUploadName = "audio.bin";
constexpr std::string_view kUnknownPathName = "unknown";

auto logger() {
  return log::get("app_lib::commands");
}

// The path's last component when it names something and is valid text.
std::optional<std::string> last_component(const std::string& file_path) {
  // "a/b.wav" gives "b.wav". A path ending in a separator, such as "a/b/", has an empty filename()
  // and so gives none.
  const std::string name = utf8::from_path(utf8::to_path(file_path).filename());
  if (name.empty() || name == "." || name == ".." || !platform::is_valid_utf8(name)) return std::nullopt;
  return name;
}

// The probe's seconds; a failure is logged and gives none.
std::optional<double> probe_logged(const std::string& file_path) {
  auto probed = audio::probe_audio_duration(utf8::to_path(file_path));
  if (probed.ok()) return probed.value();
  logger()->warn("Failed to read audio duration for {}: {}", file_path, probed.error());
  return std::nullopt;
}

// Derives the start of a recording from its end: 2.3456 seconds become 2345.6 and then 2345
// milliseconds, which are taken off `now`.
Clock::SystemTime minus_duration(Clock::SystemTime now, double seconds) {
  // Whole milliseconds, rounded down; 0 when negative or not a number; centuries at most.
  constexpr double kMaxMillis = 1e13;
  const double millis = std::floor(seconds * 1000.0);
  // Written as a negated test because comparisons with NaN are false; `millis <= 0` would let NaN
  // through to the cast.
  if (!(millis > 0)) return now;
  // The cap is applied before the cast, since converting an infinite or far too large double to an
  // integer is undefined.
  return now - std::chrono::milliseconds(static_cast<std::int64_t>(std::min(millis, kMaxMillis)));
}

// History rows hold the profile id as a signed number, while the form and the sync request use the
// unsigned one. None stays none and does not become 0.
std::optional<std::int64_t> signed_profile(std::optional<std::uint64_t> profile_id) {
  if (!profile_id) return std::nullopt;
  return static_cast<std::int64_t>(*profile_id);
}

// The mock reply has no duration member, so reply_duration falls back to the probed value.
Json mock_answer(const FileTranscriptionArgs& args) {
  return Json{{"file_path", args.file_path},
              {"filename", args.filename ? Json(*args.filename) : Json(nullptr)},
              {"mock", true},
              {"profile_id", args.profile_id ? Json(*args.profile_id) : Json(nullptr)},
              {"text", kMockText}};
}

void log_reply_shape(const Json& reply) {
  const auto backend_log = log::get("app_lib::backend");
  // Leaves early when the level is off, which spares building the list of keys.
  if (!backend_log->should_log(spdlog::level::info)) return;
  if (reply.is_null()) {
    backend_log->info("Backend transcribe_file response null");
  } else if (reply.is_boolean()) {
    backend_log->info("Backend transcribe_file response bool={}", reply.get<bool>());
  } else if (reply.is_number()) {
    backend_log->info("Backend transcribe_file response number={}", reply.dump());
  } else if (reply.is_string()) {
    // For strings only the length in bytes is logged, and for objects only the key names and the
    // length of "text", which keeps the transcript out of the log.
    backend_log->info("Backend transcribe_file response string_len={}",
                      reply.get_ref<const std::string&>().size());
  } else if (reply.is_array()) {
    backend_log->info("Backend transcribe_file response array_len={}", reply.size());
  } else {
    std::string keys = "[";
    for (auto it = reply.begin(); it != reply.end(); ++it) {
      // The opening bracket alone makes the size 1, so a larger size means that a key is already
      // there and a comma is due.
      if (keys.size() > 1) keys += ", ";
      keys += debug_text::quoted(it.key());
    }
    keys += "]";
    const auto text = reply.find("text");
    const std::string text_len =
        text != reply.end() && text->is_string()
            ? "Some(" + std::to_string(text->get_ref<const std::string&>().size()) + ")"
            : std::string("None");
    backend_log->info("Backend transcribe_file response keys={} text_len={}", keys, text_len);
  }
}

// What one upload needs. The path and the upload name are kept apart because the caller may give
// the service another name, while the MIME type is still chosen from the path.
struct Upload {
  std::string file_path;
  std::string upload_name;
  std::optional<std::uint64_t> profile_id;
  std::optional<double> duration;
  std::string workflow_id;
};

// The file goes out as it is read from disk, never whole in memory.
backend::RequestResult upload_file(const backend::BackendClient& client, const Upload& upload,
                                   const Result<backend::UploadFile>& file) {
  // An open failure is turned into a request failure here, so it takes the same route as a refused
  // upload and ends in a failed history row.
  if (!file.ok()) return backend::read_error_to_request_error(file.error());
  backend::MultipartForm form;
  // The type follows the file on disk, whatever name the service is told.
  if (auto added =
          form.add_file_stream("file", upload.upload_name,
                               std::string(backend::mime_type_for_filename(upload.file_path)), file.value());
      !added.ok()) {
    return backend::backend_request_error(added.error());
  }
  if (upload.profile_id) form.add_text("profile_id", std::to_string(*upload.profile_id));
  // An unknown, zero, infinite or NaN duration is left out of the form altogether.
  if (upload.duration && std::isfinite(*upload.duration) && *upload.duration > 0)
    form.add_text("duration_seconds", duration_form_text(*upload.duration));
  backend::MultipartForm::Streamed encoded = form.encode_stream();

  backend::HttpRequest request = backend::service_request(
      client, backend::HttpMethod::post, "/transcriptions", std::nullopt, upload.workflow_id);
  // The content type names the boundary that separates the parts, so it must come from the same
  // encoding as the body.
  request.headers.insert(request.headers.begin(), {"content-type", std::move(encoded.content_type)});
  request.body_stream = std::move(encoded.body);
  request.timeout = client.timeouts().file_transcription;
  return backend::perform_logged(client, request, "transcribe_file", backend::ReplyForm::text_first);
}

// The reply's `duration_seconds`, else its `duration` when `duration_seconds` is absent, when that
// member is a number above 0; otherwise the probed duration, probing now when there is none (0 when
// that fails).
double reply_duration(const Json& reply, const std::optional<double>& probed, const std::string& file_path) {
  const Json* taken = nullptr;
  if (reply.is_object()) {
    // `duration_seconds` wins by being present, even when it is unusable: {"duration_seconds":
    // null, "duration": 5} leads to the probed value and not to 5.
    if (const auto seconds = reply.find("duration_seconds"); seconds != reply.end()) {
      taken = &*seconds;
    } else if (const auto duration = reply.find("duration"); duration != reply.end()) {
      taken = &*duration;
    }
  }
  if (taken != nullptr && taken->is_number() && taken->get<double>() > 0) return taken->get<double>();
  if (probed) return *probed;
  // Reached when the earlier probe failed, or in mock mode when the file could not be opened; with
  // the real service an unopened file has already returned an error.
  return probe_logged(file_path).value_or(0.0);
}

}  // namespace

std::string duration_form_text(double seconds) {
  char text[400];
  // Without a precision, to_chars writes the shortest fixed text that reads back as the same
  // double, whatever the locale: 12.5 gives "12.5" and 3.0 gives "3". The buffer leaves room for
  // the more than 300 digits that extreme values need.
  const auto [end, ec] = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(seconds);
  return std::string(text, end);
}

Result<json::Json> backend_transcribe_file(state::AppState& state, const FileTranscriptionArgs& args) {
  const std::string workflow_id = ids::new_uuid_v4();
  // Latency is measured on the steady clock, which changes to the wall clock do not disturb; the
  // row's timestamps come from the system clock. It includes opening and probing the file.
  const Clock::SteadyTime started = state.clock.now();
  // Kept optional because the two uses below have different fallbacks.
  const std::optional<std::string> component = last_component(args.file_path);
  const std::string path_name = component.value_or(std::string(kUnknownPathName));
  std::error_code ignored;
  // The error_code overload keeps an unreadable path from throwing. The answer only feeds the log;
  // whether the file can be used is decided by opening it.
  const bool exists = std::filesystem::exists(utf8::to_path(args.file_path), ignored);
  logger()->debug("backend_transcribe_file requested file_name={} exists={} profile_id={} workflow_id={}",
                  path_name, exists,
                  args.profile_id ? "Some(" + std::to_string(*args.profile_id) + ")" : std::string("None"),
                  workflow_id);

  // Opened once, before anything reads it: a named pipe, a device or a folder fails like a missing file
  // (a failed row) and never holds the command in an open() that waits for a writer.
  const Result<backend::UploadFile> file = backend::open_upload_file(args.file_path);
  std::optional<double> probed;
  if (file.ok()) {
    probed = probe_logged(args.file_path);
    // Refused before the file is read: nothing is sent, kept or announced.
    if (probed && *probed > kMaxFileTranscriptionSeconds) return Err{std::string(kFileTooLongError)};
  }
  // Loaded once before the upload, so a settings change during a long transcription does not
  // affect this call's history row, whether it succeeds or fails.
  const settings::HistorySettings history = settings::load_history_settings(state::open_settings(state));
  const std::optional<std::filesystem::path> audio_path =
      history.save_audio ? std::optional<std::filesystem::path>(utf8::to_path(args.file_path)) : std::nullopt;

  Json reply;
  if (state.mock_backend) {
    reply = mock_answer(args);
  } else {
    auto client = backend::clone_backend_client(state.backend);
    if (!client.ok()) return Err{client.error()};
    // The name sent is the caller's, else the path's last component, else the fallback. A caller's
    // empty name is still a value and is sent as given.
    const Upload upload{args.file_path,
                        args.filename.value_or(component.value_or(std::string(kFallbackUploadName))),
                        args.profile_id, probed, workflow_id};
    backend::RequestResult result = upload_file(client.value(), upload, file);
    if (!result.ok()) {
      const std::string error = result.failure().text();
      const Clock::SystemTime now = state.clock.system_now();
      // With no probed duration this is 0, and the failed row then starts and stops at the same
      // moment.
      const double duration = probed.value_or(0.0);
      FailedTranscription failed;
      failed.audio_path = audio_path;
      failed.duration_seconds = duration;
      failed.profile_id = signed_profile(args.profile_id);
      failed.latency_seconds = std::chrono::duration<double>(state.clock.now() - started).count();
      failed.stopped_at = now;
      failed.started_at = minus_duration(now, duration);
      failed.error = error;
      // An unknown length counts as 0 seconds here, so a minimum length could otherwise drop the
      // row for a file that was never opened.
      failed.apply_min_duration = false;
      const FailedTranscriptionLog logged =
          log_failed_transcription(history, failed, state.events.get(), state.clock);
      // Announced only when a row was really written.
      if (logged.written) emit_history_updated(state, "file_failed");
      return Err{error};
    }
    reply = std::move(result.value());
    log_reply_shape(reply);
  }

  const std::optional<std::string> text = extract_transcription_text(reply);
  const SttTexts stt = extract_file_stt_texts(reply);
  const std::optional<std::string> expected = extract_expected_transcription(reply);
  const std::optional<std::string> model = extract_file_stt_model(reply);
  const double duration = reply_duration(reply, probed, args.file_path);
  const double latency = std::chrono::duration<double>(state.clock.now() - started).count();
  const Clock::SystemTime now = state.clock.system_now();
  // A failure reported inside the reply does not return an error here; it becomes the row's
  // outcome and rules out the cloud push.
  const std::optional<std::string> failure = read_transcription_failure(reply);
  const settings::SyncSettings sync = settings::load_sync_settings(state::open_settings(state));
  std::optional<std::string> sync_id;
  // From here on, a set id is the sign that this result is to be pushed. It needs sync enabled, no
  // failure and text that is not blank. The history row and the sync request carry the same id.
  if (sync.enabled && !failure && text && !env::is_blank(*text)) sync_id = ids::new_uuid_v4();

  // Pushes through the sync module with a fresh copy of the client; "lock" when it cannot be copied.
  auto push = [&](std::optional<std::int64_t> row_id) -> Result<void> {
    auto client = backend::clone_backend_client(state.backend);
    if (!client.ok()) return Err{client.error()};
    // Having no push hook counts as success, so the command does not fail for it.
    if (!state.hooks.push_history_to_cloud) {
      logger()->debug("Cloud sync push not available; history row stays local");
      return {};
    }
    // The caller's name is preferred to the path's; a blank one is sent as empty text.
    const std::string& reported = args.filename ? *args.filename : path_name;
    // The id is dereferenced unchecked, so the push may only run when `sync_id` is set; both
    // places that use it below test that first.
    state::SyncPushRequest request{row_id,
                                   *sync_id,
                                   text,
                                   stt.primary,
                                   stt.secondary,
                                   expected,
                                   env::is_blank(reported) ? std::string() : reported,
                                   duration,
                                   args.profile_id,
                                   model,
                                   now,
                                   sync};
    state.hooks.push_history_to_cloud(client.value(), request);
    return {};
  };

  if (history.enabled) {
    history::NewHistoryRecord record;
    record.audio_path = audio_path;  // the picked file itself, never a copy
    record.recording_started_at = minus_duration(now, duration);
    record.duration_seconds = duration;
    record.timestamp = now;
    record.profile_id = signed_profile(args.profile_id);
    record.transcription_latency_seconds = latency;
    record.transcribed_text = text;
    record.primary_stt_text = stt.primary;
    record.secondary_stt_text = stt.secondary;
    record.expected_transcription = expected;
    record.stt_model_used = model;
    record.windows_username = read_windows_username();
    record.set_outcome(failure, sync_id);
    // The push is handed over instead of being called here, since it takes the id of the row being
    // written. Without a sync id a null push is passed.
    auto written =
        record_history_row(state, record, std::string("file"), history, sync_id ? HistoryPush(push) : nullptr,
                           "history log failed after file transcription: ");
    // The row stays written even when the push could not start.
    if (written.error) return Err{*written.error};
  } else if (sync_id) {
    // With history off there is no row, so the push goes out without a row id and its error
    // becomes the command's error.
    if (auto pushed = push(std::nullopt); !pushed.ok()) return Err{pushed.error()};
  }
  // The service's reply is returned unchanged, even when it reports a failure, so the caller has
  // to look for that in the JSON.
  return reply;
}

}  // namespace vellorand::dictation
