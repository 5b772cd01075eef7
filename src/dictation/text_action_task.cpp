/*
 * Replaces the selected text of the foreground application with the service's rewriting of it.
 * run_text_action drives the path: it caches the target window, gets the selection through
 * copy_selection (or from a mock text or the clipboard), asks the backend client, picks the output
 * with text_action_output and hands it to the insertion executor. The window slot, clipboard
 * backend and busy flag live in state.insertion, shared with the insertion code, so the flag is
 * read before the window is cached and again before keys are sent. State events report progress,
 * and one result event carries the texts.
 */
#include "dictation/text_action_task.h"

#include <chrono>

#include "backend/command_frame.h"
#include "backend/text_action.h"
#include "base/env.h"
#include "base/ids.h"
#include "base/log.h"
#include "insertion/inject_text.h"
#include "platform/keyboard_simulator.h"
#include "telemetry/telemetry.h"

namespace vellorand::dictation {

namespace {

auto logger() {
  return log::get("app_lib::commands");
}

// The sleep between two looks, both while waiting for modifier keys to be released and while
// waiting for the clipboard to change.
constexpr std::chrono::milliseconds kCopyPoll{10};

void emit_state_error(state::AppState& state, std::string_view error) {
  state::emit_to_all_windows(state, kTextActionStateEvent,
                             json::Json{{"error", std::string(error)}, {"state", "error"}});
}

// Ctrl+C into the remembered window and the clipboard read back; the user's clipboard text is put back
// on every path once the copy was attempted.
Result<std::string> copy_selection(state::AppState& state) {
  // Checked again although run_text_action has just done so: an insertion may have begun in
  // between, and both would use the same clipboard and keyboard.
  if (state.insertion->injection_busy->load()) return Err{"injection busy"};
  std::optional<platform::WindowHandle> target;
  {
    // The handle is copied out inside this block so that the lock is released before the window
    // calls and the sleeps below, which can take seconds.
    auto slot = state.insertion->injection_target_window.lock();
    if (!slot.ok()) return Err{std::string("lock")};
    target = *slot.value();
  }
  // Best effort: the result is dropped, and the keys go to whatever window has the focus.
  if (target) (void)state.windows->set_foreground_window(*target);
  insertion::ClipboardBackend& clipboard = *state.insertion->clipboard_backend;
  std::optional<std::string> saved;
  // A failed read leaves `saved` empty, and restore then does nothing rather than write an empty
  // text over content it could not read.
  if (auto current = clipboard.get_clipboard_text(); current.ok()) saved = std::move(current.value());
  auto restore = [&] {
    if (saved) (void)clipboard.set_clipboard_text(*saved);
  };

  // Only a clipboard that changed after the keys holds the selection: whatever it held before is the
  // user's own text, which must never be rewritten and pasted over the selection.
  const std::uint32_t before_copy = clipboard.change_number();
  // The user's hand may still be on the shortcut that started the action: Shift or Alt held would make
  // Ctrl+C another shortcut (Ctrl+Shift+C copies formatting in a word processor), and a Ctrl let go
  // between the keys below would type a "c" over the selection.
  const Clock::SteadyTime released_by = state.clock.now() + kShortcutReleaseWait;
  while (state.keyboard->modifier_held() && state.clock.now() < released_by) state.clock.sleep_for(kCopyPoll);
  // The wait is bounded by kShortcutReleaseWait, so a key that stays down delays the action by
  // about 1500 ms and does not cancel it.
  if (state.keyboard->modifier_held())
    logger()->info("Text action: a modifier key is still held; Ctrl+C is sent all the same");
  {
    auto keys = platform::KeyboardSimulator::create(*state.keyboard);
    if (!keys.ok()) {
      restore();
      return Err{keys.error().message};
    }
    platform::KeyboardSimulator& sim = *keys.value();
    // The status is carried from step to step, so "c" is clicked only after Ctrl went down without
    // error; a lone "c" would replace the selection with that letter.
    platform::OsStatus status = sim.press(platform::scan::kControl);
    // The key that types "c" in the target's layout (the foreground's when none is remembered).
    const platform::WindowHandle layout_window = target ? *target : state.windows->foreground_window();
    if (status.ok())
      status = sim.click(state.keyboard->letter_scan_code('c', layout_window, platform::scan::kC));
    if (status.ok()) status = sim.release(platform::scan::kControl);
    if (!status.ok()) {
      restore();
      return Err{status.error().message};
    }
  }
  // This first sleep is the configured one and is served in full, even when the copy arrives
  // sooner; the polling below only extends it.
  const auto copy_delay = settings::load_advanced_settings(state::open_settings(state)).copy_delay_ms;
  state.clock.sleep_for(std::chrono::milliseconds(copy_delay));
  // A busy application copies later than the delay: a little more time, then a clear refusal.
  const Clock::SteadyTime give_up = state.clock.now() + kLateCopyWait;
  // With a copy delay of 100 ms, for example, the clipboard is looked at after 100 ms and then
  // about every 10 ms, until roughly 2100 ms after the keys.
  while (clipboard.change_number() == before_copy && state.clock.now() < give_up)
    state.clock.sleep_for(kCopyPoll);
  // The number is compared again instead of trusting why the loop ended, so a copy that lands
  // during the last sleep still counts. An unchanged number also means that there is nothing to
  // put back, hence no restore on this return.
  if (clipboard.change_number() == before_copy) return Err{std::string(kSelectionNotCopied)};
  // The selection has to be read before restore, which overwrites it with the user's earlier text.
  // The checks on the result come afterwards, so the clipboard is put back for a failed read and a
  // blank selection too.
  auto copied = clipboard.get_clipboard_text();
  restore();
  if (!copied.ok()) return Err{copied.error()};
  if (env::is_blank(copied.value())) return Err{std::string(kNoSelectedText)};
  return copied;
}

}  // namespace

// Keys that are absent or hold another JSON type are passed over, but an empty string is accepted
// as output. For example, {"output_text": null, "text": "Hi"} gives "Hi", while {"output_text":
// "", "text": "Hi"} gives "". Under "data", `output_text` is the one key looked at.
std::optional<std::string> text_action_output(const json::Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  for (const char* key : {"output_text", "text", "result"}) {
    if (auto it = answer.find(key); it != answer.end() && it->is_string()) return it->get<std::string>();
  }
  if (auto data = answer.find("data"); data != answer.end() && data->is_object()) {
    if (auto it = data->find("output_text"); it != data->end() && it->is_string())
      return it->get<std::string>();
  }
  return std::nullopt;
}

Result<void> run_text_action(const state::AppHandle& app, const std::optional<std::string>& mock_text) {
  state::AppState& state = *app;
  // Has to come before the window is cached: the slot is shared, and changing it during a running
  // insertion could redirect that insertion.
  if (state.insertion->injection_busy->load()) return Err{"injection busy"};
  if (!state.mock_hardware) (void)insertion::cache_injection_target_window(*state.insertion, *state.windows);

  const auto profile_id = settings::load_text_action_profile_id(state::open_settings(state));
  if (!profile_id) {
    logger()->warn("Text action requested but no profile id configured");
    emit_state_error(state, "Missing text action profile id");
    return Err{"text action profile id not configured"};
  }
  logger()->info("Text action start profile_id={}", *profile_id);

  const bool fallback = env::env_switch("VELLORAND_TEXT_ACTION_CLIPBOARD_FALLBACK");
  // A blank clipboard is no error here: the function succeeds and leaves `selection` as it was, so
  // callers have to test `selection` for blankness afterwards.
  auto read_fallback = [&](std::string& selection) -> Result<void> {
    auto text = state.insertion->clipboard_backend->get_clipboard_text();
    if (!text.ok()) return Err{text.error()};
    if (!env::is_blank(text.value())) {
      logger()->warn("Text action using clipboard fallback");
      selection = std::move(text.value());
    }
    return {};
  };

  std::string selection;
  if (state.mock_hardware) {
    // The mock text is taken as given, even when blank; the blank checks further down deal with
    // it.
    if (mock_text) {
      selection = *mock_text;
    } else {
      auto text = state.insertion->clipboard_backend->get_clipboard_text();
      if (!text.ok()) return Err{text.error()};
      selection = std::move(text.value());
    }
  } else {
    auto copied = copy_selection(state);
    if (copied.ok()) {
      selection = std::move(copied.value());
    } else {
      logger()->warn("Text action selection capture failed: {}", copied.error());
      if (fallback) {
        if (auto read = read_fallback(selection); !read.ok()) return read;
      }
      // Reached with a blank selection when the fallback is off or found nothing. The event
      // carries the precise reason from copy_selection, while the caller gets a fixed text.
      if (env::is_blank(selection)) {
        emit_state_error(state, copied.error());
        return Err{"selection capture failed"};
      }
    }
  }
  // This matters for mock hardware only. On the real path copy_selection refuses a blank text, and
  // a failed copy has already been through the fallback above.
  if (fallback && env::is_blank(selection)) {
    if (auto read = read_fallback(selection); !read.ok()) return read;
  }
  if (env::is_blank(selection)) {
    logger()->warn("Text action selection empty");
    emit_state_error(state, kNoSelectedText);
    return Err{"no selected text detected"};
  }

  // Timing begins after the selection is in hand and stops before insertion, so duration_ms leaves
  // out the key wait, the copy delay and the pasting.
  const Clock::SteadyTime started = state.clock.now();
  // A count of bytes, not of characters; output_len below is measured the same way.
  const std::size_t input_len = selection.size();
  state.telemetry->record("text_action.start",
                          json::Json{{"input_len", input_len}, {"profile_id", *profile_id}});
  state::emit_to_all_windows(
      state, kTextActionStateEvent,
      json::Json{{"input_len", input_len}, {"profile_id", *profile_id}, {"state", "started"}});

  auto client = backend::clone_backend_client(state.backend);
  if (!client.ok()) return Err{std::string("lock")};
  json::Json answer;
  const bool echo = env::env_switch("VELLORAND_TEXT_ACTION_ECHO");
  // The echo answer has the shape of a service answer, with the selection as `output_text`, so
  // everything below runs unchanged and inserts the selection itself.
  if (echo || state.mock_backend) {
    logger()->info("Text action echo enabled (mock={}, input_len={})", state.mock_backend, input_len);
    answer = json::Json{{"echo", echo},
                        {"mock", state.mock_backend},
                        {"output_text", selection},
                        {"profile_id", *profile_id},
                        {"text", selection}};
  } else {
    auto reply = backend::run_text_action(client.value(), ids::new_uuid_v4(), *profile_id, selection);
    if (!reply.ok()) return Err{reply.failure().text()};
    answer = std::move(reply.value());
  }

  const auto duration_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(state.clock.now() - started).count());
  const std::optional<std::string> output = text_action_output(answer);
  std::optional<std::string> inject_error;
  // From here on nothing makes the run fail. An insertion error or a missing output is logged and
  // reported in the events, and the function still returns success with the state "completed".
  if (output) {
    logger()->info("Text action complete profile_id={} duration_ms={} output_len={}", *profile_id,
                   duration_ms, output->size());
    auto deps = state::insertion_deps(state);
    auto injected = insertion::inject_text_via_executor(deps, *output);
    if (!injected.ok()) {
      logger()->warn("Text action inject failed: {}", injected.error());
      inject_error = injected.error();
    }
  } else {
    logger()->warn("Text action response missing output text");
  }
  // JSON null stands for "no insertion error", which includes the case where no output was there
  // to insert; `output` being null in the result event tells the two apart.
  const json::Json inject_error_json = inject_error ? json::Json(*inject_error) : json::Json(nullptr);
  // Telemetry gets lengths and flags, not the texts. `injected` needs both an output and an
  // error-free insertion: an answer without output text gives false with output_len 0.
  state.telemetry->record("text_action.completed",
                          json::Json{{"duration_ms", duration_ms},
                                     {"injected", output.has_value() && !inject_error},
                                     {"input_len", input_len},
                                     {"output_len", output ? output->size() : 0},
                                     {"profile_id", *profile_id}});
  // Sent before the "completed" state, so a listener told of completion has already been sent the
  // texts. The output is included even when insertion failed.
  state::emit_to_all_windows(state, kTextActionResultEvent,
                             json::Json{{"duration_ms", duration_ms},
                                        {"inject_error", inject_error_json},
                                        {"input", selection},
                                        {"output", output ? json::Json(*output) : json::Json(nullptr)},
                                        {"profile_id", *profile_id},
                                        {"raw", answer}});
  state::emit_to_all_windows(state, kTextActionStateEvent,
                             json::Json{{"duration_ms", duration_ms},
                                        {"inject_error", inject_error_json},
                                        {"profile_id", *profile_id},
                                        {"state", "completed"}});
  return {};
}

// The command has no value to give back, so success is JSON null; the outcome of the insertion is
// found in the events.
Result<json::Json> trigger_text_action(const state::AppHandle& app,
                                       const std::optional<std::string>& mock_text) {
  auto ran = run_text_action(app, mock_text);
  if (!ran.ok()) return Err{ran.error()};
  return json::Json(nullptr);
}

}  // namespace vellorand::dictation
