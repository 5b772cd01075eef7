/*
 * Ends a voice recording and carries its audio through upload, reply, insertion and history to the
 * settled recording state. finish_voice_transcription takes the session and capture, logs and
 * measures them, then packs them into a StoppedRecording that run_finish_guarded and
 * transcribe_and_record work on together. The latter marks its progress with finish_step and notes
 * in the same object whether history was written. A failure reported by the service or by
 * insertion does not cut the path short: it is kept in error_text and decides the final state.
 */
#include "dictation/voice_finish.h"

#include <cmath>
#include <fstream>

#include "backend/recording_upload.h"
#include "base/env.h"
#include "base/log.h"
#include "base/utf8.h"
#include "context_capture/dictation_context_life_cycle.h"
#include "dictation/recording_finish.h"
#include "dictation/recording_state.h"
#include "dictation/transcription_reply.h"
#include "telemetry/telemetry.h"

namespace vellorand::dictation {

namespace {

auto logger() {
  return log::get("app_lib::commands");
}

// The type alone identifies the warning; the message is left empty.
json::Json warning(std::string_view type) {
  return json::Json{{"message", ""}, {"type", std::string(type)}};
}

// The debug copy of VELLORAND_SAVE_AUDIO.
void save_debug_copy(state::AppState& state, const std::vector<std::uint8_t>& bytes,
                     audio::AudioFormat format) {
  if (!env::env_switch("VELLORAND_SAVE_AUDIO")) return;
  std::error_code ec;
  const std::filesystem::path folder =
      state.recordings_dir ? *state.recordings_dir : std::filesystem::temp_directory_path(ec);
  const std::filesystem::path path = folder / (std::string("vellorand-last.") + audio::format_name(format));
  // The error code can be set only when the temporary folder was asked for; a configured
  // recordings folder leaves it clear.
  if (ec) {
    logger()->warn("Failed to save audio to {}: {}", utf8::from_path(path), ec.message());
    return;
  }
  // Streams do not say why they failed, so errno is cleared here and read after the close; a value
  // left by an earlier call would otherwise be logged as the cause.
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes, so the stream has to be tested after it: a full disk may
  // show up only at this point.
  out.close();
  if (out) {
    logger()->info("Saved audio capture to {}", utf8::from_path(path));
  } else {
    const int error = errno;
    logger()->warn("Failed to save audio to {}: {}", utf8::from_path(path),
                   error != 0 ? std::generic_category().message(error) : std::string("write failed"));
  }
}

// From the saved recording to its history row and the settled state.
Result<json::Json> transcribe_and_record(state::AppState& state, StoppedRecording& rec) {
  // Err is returned for a failed client lock, upload, history write or state change. When the
  // service reports a failure, gives no text, or the text cannot be inserted, the reply is still
  // returned as a success.
  const std::string& workflow_id = rec.workflow_id;
  const std::optional<std::uint64_t> profile_id = rec.session.profile_id;

  // A recording shorter than the minimum.
  if (rec.too_short()) {
    logger()->warn("Skipping backend transcription: duration_secs={:.3f} below min={:.3f}",
                   rec.capture.duration_secs, rec.min_seconds);
    // The skip is an ordinary result, not an error: the windows get an empty text with the reason,
    // the state goes back to idle, and neither an upload nor a history row is made in this branch.
    json::Json skipped = {{"duration_secs", rec.capture.duration_secs},
                          {"reason", "min_duration"},
                          {"skipped", true},
                          {"text", ""},
                          {"warnings", json::Json::array({warning("min_duration")})}};
    state::emit_to_all_windows(state, kTranscriptionResultEvent, skipped);
    state.telemetry->record("voice_transcription.completed",
                            json::Json{{"duration_secs", rec.capture.duration_secs},
                                       {"skipped", true},
                                       {"success", false},
                                       {"text_len", 0}});
    auto settled = settle_recording_state(state, state::RecordingState::idle);
    if (!settled.ok()) return Err{settled.error()};
    end_context(state, workflow_id);
    return skipped;
  }

  // Transcription.
  finish_step(state, "freeze_context");
  // The step is marked with a mock backend as well, but there is no upload that would need the
  // frozen context.
  if (!state.mock_backend) {
    freeze_context(state, workflow_id);
  }
  finish_step(state, "upload");
  auto client = backend::clone_backend_client(state.backend);
  if (!client.ok()) return Err{std::string(kLockText)};
  // One instant serves both upload_recording and the latency below, so the two count from the same
  // start.
  const Clock::SteadyTime upload_start = state.clock.now();
  json::Json reply;
  if (state.mock_backend) {
    reply = json::Json{{"text", "(mock transcription)"}};
  } else {
    auto uploaded = upload_recording(state, client.value(), rec, profile_id, workflow_id, upload_start);
    if (!uploaded.ok()) return Err{uploaded.error()};
    reply = std::move(uploaded.value());
  }

  // Reading the reply.
  finish_step(state, "read_reply");
  // Taken before the text is inserted, so the latency stored in history covers the upload and the
  // service's answer, not the time spent pasting.
  const double latency = seconds_since(state, upload_start);
  ReplyTexts texts = read_reply_texts(reply);
  json::Json warnings = json::Json::array();
  if (auto it = reply.find("warnings"); reply.is_object() && it != reply.end()) {
    // Items without a non-blank type and message are left out, so one malformed warning does not
    // spoil the others.
    for (json::Json& item : read_typed_json_items(*it)) warnings.push_back(std::move(item));
  }
  // Levels are recorded just for dictations that produced text; a failed or empty one says nothing
  // reliable about the microphone. A capture without a device name is counted under "default".
  if (!texts.failure && texts.has_text() && rec.capture.level) {
    const std::string device = rec.capture.device_name.value_or("default");
    if (auto notice = state.mic_notices.record(device, *rec.capture.level, state.clock.now())) {
      logger()->info("Microphone notice raised: {}", *notice);
      warnings.push_back(warning(*notice));
    }
  }

  // These two carry the outcome past the branches: error_text goes into the history row and
  // chooses between the error and idle states, and error_source tells the windows whether
  // dictation or insertion failed.
  std::optional<std::string> error_text;
  std::string error_source = "dictation";
  if (texts.failure) {
    logger()->warn("Transcription response reported failure; skipping text injection");
    state::emit_to_all_windows(state, kTranscriptionResultEvent,
                               json::Json{{"raw", reply}, {"text", ""}, {"warnings", warnings}});
    state.telemetry->record("voice_transcription.completed", json::Json{{"success", false}, {"text_len", 0}});
    // Nothing is inserted, but the path goes on to history, so the failed recording is recorded
    // together with its reason.
    error_text = texts.failure;
  } else if (!texts.text) {
    // A missing text is a warning, not an error: error_text stays empty, no recording error is
    // emitted and the state settles to idle.
    logger()->warn("Transcription response missing text");
    json::Json with_empty = warnings;
    with_empty.push_back(warning("empty_transcription"));
    state::emit_to_all_windows(state, kTranscriptionResultEvent,
                               json::Json{{"raw", reply}, {"text", ""}, {"warnings", with_empty}});
    state.telemetry->record("voice_transcription.completed",
                            json::Json{{"empty_result", true}, {"success", false}, {"text_len", 0}});
  } else {
    const std::string& text = *texts.text;
    logger()->info("Transcription received (len={})", text.size());
    if (rec.session.target_window) {
      // The target slot is shared with the text action, which may have run during the recording,
      // so the window remembered by the session is put back before inserting. If the lock fails,
      // insertion uses what the slot holds. The lock ends with this block, before the executor is
      // called.
      if (auto target = state.insertion->injection_target_window.lock(); target.ok()) {
        *target.value() = rec.session.target_window;
      }
    }
    finish_step(state, "insertion");
    auto deps = state::insertion_deps(state);
    auto injected = insertion::inject_text_via_executor(deps, text);
    // A failed insertion does not lose the text: it still goes out in the result event below and
    // into history.
    if (!injected.ok()) {
      logger()->warn("Voice transcription inject failed: {}", injected.error());
      error_text = injected.error();
      error_source = "insertion";
    }
    state::emit_to_all_windows(state, kTranscriptionResultEvent,
                               json::Json{{"raw", reply}, {"text", text}, {"warnings", warnings}});
    state.telemetry->record(
        "voice_transcription.completed",
        json::Json{{"inject_error", injected.ok() ? json::Json(nullptr) : json::Json(injected.error())},
                   {"injected", injected.ok()},
                   {"success", injected.ok()},
                   {"text_len", text.size()}});
  }

  // History and sync.
  finish_step(state, "history");
  HistoryOutcome history =
      write_dictation_history(state, rec, texts, profile_id, latency, error_text, std::string("voice"));
  // Set before the error return below, so that run_finish_guarded, which holds the same object,
  // can see whether a row exists.
  rec.history_written = history.recorded;
  if (history.error) return Err{*history.error};
  // Emitted after the history write because the event states whether the recording was kept there.
  if (error_text) {
    emit_recording_error(state, error_source, *error_text, workflow_id, rec.audio_saved(), history.recorded);
  }

  // Ending.
  auto settled =
      settle_recording_state(state, error_text ? state::RecordingState::error : state::RecordingState::idle);
  if (!settled.ok()) return Err{settled.error()};
  end_context(state, workflow_id);
  return reply;
}

}  // namespace

Result<json::Json> finish_voice_transcription(const state::AppHandle& app,
                                              const std::optional<std::string>& expected_workflow_id) {
  state::AppState& state = *app;
  // The first callback turns the SpeechMike light off; a failure to do so is logged and does not
  // hold up the finish.
  auto taken = take_recording(
      state, expected_workflow_id,
      [&state] {
        logger()->info("Voice transcription stop requested");
        if (auto led = request_speechmike_led(state, false); !led.ok()) {
          logger()->warn("Failed to set SpeechMike LED off: {}", led.error());
        }
      },
      nullptr);
  if (!taken.ok()) return Err{taken.error()};
  state::RecordingSession session = std::move(taken.value().session);

  // Preparing the upload.
  audio::AudioCaptureResult& capture = taken.value().capture;
  // A cross-check for the log, to compare with the reported duration. The sample count covers all
  // channels: 96000 samples at 48000 Hz in 2 channels give 1.0 s. A zero rate or channel count
  // gives 0 instead of a division by zero.
  const double derived = (capture.sample_rate == 0 || capture.channels == 0)
                             ? 0.0
                             : static_cast<double>(capture.sample_count) /
                                   (static_cast<double>(capture.sample_rate) * capture.channels);
  logger()->info(
      "Audio captured: format={} bytes={} duration_secs={:.2f} derived_secs={:.2f} sample_rate={} "
      "channels={}",
      audio::format_name(capture.format), capture.audio.size(), capture.duration_secs, derived,
      capture.sample_rate, capture.channels);
  save_debug_copy(state, capture.audio, capture.format);
  // Sorted keys, with the level summary in its own field order.
  state.telemetry->record("voice_transcription.audio",
                          json::OrderedJson{{"bytes", capture.audio.size()},
                                            {"channels", capture.channels},
                                            {"duration_secs", capture.duration_secs},
                                            {"level", capture.level ? audio::to_json(*capture.level)
                                                                    : json::OrderedJson(nullptr)},
                                            {"sample_rate", capture.sample_rate}});
  if (capture.level) {
    logger()->info("Audio level: speech={:.1f} dBFS noise={:.1f} dBFS peak={:.1f} dBFS clipped={:.4f}",
                   capture.level->speech_level_dbfs, capture.level->noise_floor_dbfs,
                   capture.level->peak_dbfs, capture.level->clipped_ratio);
  }
  // Session and capture are moved here; from now on they have to be read through `rec`.
  StoppedRecording rec = prepare_stopped_recording(state, std::move(session), std::move(capture));
  // The lambda works on `rec` by reference, so what transcribe_and_record notes in it is visible
  // to the guard.
  return run_finish_guarded(state, rec, rec.session.profile_id,
                            [&] { return transcribe_and_record(state, rec); });
}

}  // namespace vellorand::dictation
