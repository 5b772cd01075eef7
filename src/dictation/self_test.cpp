/*
 * Runs one dictation or probe chosen by environment variables, writes the outcome as text to a
 * file and then asks the application to exit. The voice and dual modes start a recording, let it
 * run for the record time and finish it; the context mode takes a snapshot, and the two permission
 * modes give a fixed answer after the same wait. The text starts with "ok:" on success and
 * otherwise with the kind of error.
 */
#include "dictation/self_test.h"

#include <algorithm>
#include <fstream>

#include "base/env.h"
#include "base/utf8.h"
#include "dictation/dual_workflow.h"
#include "dictation/trigger_dispatch.h"
#include "dictation/voice_finish.h"
#include "dictation/voice_start.h"
#include "settings/store_keys.h"

namespace vellorand::dictation {

namespace {

std::string trimmed_lower(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\v\f");
  std::string out(text.substr(first, last - first + 1));
  // The lambda takes an unsigned char because std::tolower is undefined for negative values other
  // than EOF, which a plain char can hold for bytes above 127.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::optional<std::uint64_t> env_unsigned(const char* name) {
  auto value = env::env_var(name);
  if (!value) return std::nullopt;
  std::string text = *value;
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  // A blank value counts as unset. Otherwise the spaces around it are cut: in " 250 " first is 1
  // and last is 3, so three characters go to the parser.
  if (first == std::string::npos) return std::nullopt;
  const auto last = text.find_last_not_of(" \t\r\n\v\f");
  return parse_unsigned_decimal(std::string_view(text).substr(first, last - first + 1));
}

// The stored voice profile, so the "voice" mode can start at all (a voice start needs a profile).
std::optional<std::uint64_t> read_voice_profile_id(state::AppState& state) {
  auto value = state::read_store_value(state, settings::keys::kVoiceProfileId);
  if (!value) return std::nullopt;
  return settings::non_negative_integer(*value);
}

// In the "voice" and "dual" lines a value the serialiser refuses leaves "ok:" with nothing after it.
template <class J>
std::string compact(const J& value) {
  try {
    return value.dump();
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

bool self_test_requested() {
  auto value = env::env_var("VELLORAND_SELF_TEST");
  if (!value) return false;
  const std::string word = trimmed_lower(*value);
  // " TRUE " matches after trimming and lowering; other words, such as "on", leave the self-test
  // off.
  return word == "1" || word == "true" || word == "yes";
}

std::string read_self_test_mode() {
  auto value = env::env_var("VELLORAND_SELF_TEST_MODE");
  if (!value) return "voice";
  const std::string mode = trimmed_lower(*value);
  // A word outside this list falls back to voice: " Dual " gives "dual", but a misspelt "duel"
  // starts a voice recording.
  for (const char* known : {"voice", "dual", "context", "input_permission", "accessibility_permission"}) {
    if (mode == known) return mode;
  }
  return "voice";
}

std::chrono::milliseconds read_self_test_record_time() {
  return std::chrono::milliseconds(env_unsigned("VELLORAND_SELF_TEST_RECORD_MS").value_or(800));
}

std::filesystem::path self_test_output_path(const std::optional<std::string>& out) {
  if (out) return utf8::to_path(*out);
  // The error code keeps a missing temporary folder from throwing. The folder is then empty, and
  // the file name alone is left, relative to the working directory.
  std::error_code ignored;
  return std::filesystem::temp_directory_path(ignored) / "vellorand-selftest.txt";
}

std::string self_test_line(const state::AppHandle& app) {
  const auto record_time = read_self_test_record_time();
  const std::string mode = read_self_test_mode();
  // Between a start and a finish this wait is the length of the recording. It goes through the
  // application's clock, so it follows whichever clock the state was given.
  auto wait = [&] { app->clock.sleep_for(record_time); };
  if (mode == "accessibility_permission") {
    wait();
    return "ok:true";
  }
  if (mode == "input_permission") {
    wait();
    return "permission_error:macOS only";
  }
  if (mode == "context") {
    wait();
    // Set-up always fills the hook; a state built without it has nothing to capture with.
    if (!app->hooks.capture_context_snapshot) return "context_error:no context capture in this build";
    const auto snapshot = app->hooks.capture_context_snapshot("context_self_test", app->app_version);
    // Unlike compact, this mode reports the serialiser's error text instead of leaving nothing
    // after "ok:".
    try {
      return "ok:" + snapshot.dump();
    } catch (const std::exception& e) {
      return std::string("serialize_error:") + e.what();
    }
  }
  if (mode == "dual") {
    auto started = begin_recording_workflow(app);
    if (!started.ok()) return "start_error:" + started.error();
    wait();
    // The environment's profile wins, and read_dual_profile_id is asked only when it gives none.
    // If both are empty, the finish is called without a profile.
    std::optional<std::uint64_t> profile_id = env_unsigned("VELLORAND_SELF_TEST_PROFILE_ID");
    if (!profile_id) profile_id = read_dual_profile_id(*app);
    auto finished = finish_recording_workflow(profile_id, app, std::nullopt);
    if (!finished.ok()) return "stop_error:" + finished.error();
    return "ok:" + compact(to_json(finished.value()));
  }
  // Only voice is left here, because read_self_test_mode returns no word outside its list and the
  // other four have returned above.
  auto started = begin_voice_transcription(read_voice_profile_id(*app), app);
  if (!started.ok()) return "start_error:" + started.error();
  wait();
  auto finished = finish_voice_transcription(app, std::nullopt);
  if (!finished.ok()) return "stop_error:" + finished.error();
  return "ok:" + compact(finished.value());
}

void run_self_test(const state::AppHandle& app, const std::optional<std::string>& out) {
  // The whole test runs before the file is opened, so an older result stays in place until the new
  // one is ready.
  const std::string line = self_test_line(app);
  {
    // The block closes the file, and so flushes it, before the exit is requested; an exit that
    // skips local destructors could otherwise lose the text.
    std::ofstream file(self_test_output_path(out), std::ios::binary | std::ios::trunc);
    if (file) file << line;
  }
  // The code is 0 even when the test failed or the file could not be opened, so the outcome has to
  // be read from the file.
  if (app->app_exit) app->app_exit->exit(0);
}

}  // namespace vellorand::dictation
