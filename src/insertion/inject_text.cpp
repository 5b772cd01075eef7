#include "insertion/inject_text.h"

#include "base/debug_text.h"
#include "base/log.h"
#include "base/panic.h"

namespace vellorand::insertion {
namespace {

constexpr std::string_view kLogTarget = "app_lib::commands";

void emit_everywhere(window_events::WindowEvents& events, std::string_view name, const json::Json& payload) {
  (void)events.emit_to_all_windows(name, payload);
  (void)events.emit_to_window("badge", name, payload);
  (void)events.emit_to_window("main", name, payload);
}

Result<void> fail(window_events::WindowEvents& events, std::string reason) {
  emit_injection_failed(events, reason);
  return Err{std::move(reason)};
}

// After a success: injection_succeeded, then the text itself, whose emit failure is the caller's error.
Result<void> announce_success(window_events::WindowEvents& events, const std::string& text) {
  emit_injection_succeeded(events);
  return events.emit_to_all_windows("text_injected", json::Json(text));
}

}  // namespace

void emit_injection_failed(window_events::WindowEvents& events, const std::string& reason) {
  emit_everywhere(
      events, "injection_failed",
      json::Json{{"message", kInjectionFailedMessage}, {"reason", reason}, {"state", "injection_failed"}});
}

void emit_injection_succeeded(window_events::WindowEvents& events) {
  emit_everywhere(events, "injection_succeeded",
                  json::Json{{"method", "insert"}, {"state", "injection_succeeded"}});
}

Result<void> inject_text_via_executor(InsertionDeps& deps, const std::string& text) {
  InsertionState& state = deps.state;
  auto logger = log::get(kLogTarget);

  if (state.mock_hardware) {
    if (auto failed = state.mock_text_injector->type_text(text)) {
      return fail(deps.events, failed->detail ? "injection failed: " + *failed->detail
                                              : std::string("text injection not supported"));
    }
    return announce_success(deps.events, text);
  }

  std::optional<platform::WindowHandle> target;
  {
    auto slot = state.injection_target_window.lock();
    if (!slot.ok()) return Err{slot.error()};
    target = *slot.value();
  }

  auto [reply_sender, reply_receiver] = make_channel<InjectionReply>(1);
  auto job = std::make_unique<InjectionJob>(
      InjectionJob{deps.settings, text, std::move(reply_sender), state.clipboard_backend, target});

  bool expected = false;
  if (!state.injection_busy->compare_exchange_strong(expected, true))
    return fail(deps.events, "injection busy");

  // We claimed the flag from clear, so no job is queued or running: when the executor is not waiting,
  // it is between jobs and about to wait again. Hand the job over as soon as it does rather than turn
  // the caller away; give up only when the executor is gone (or, defensively, after the caller's wait).
  // This waits for a thread to reach its receive, not for application time, hence the real clock.
  const auto handover_deadline = std::chrono::steady_clock::now() + kInjectionReplyTimeout;
  auto refused = state.injection_job_sender.try_send(std::move(job));
  while (refused && refused->first == SendError::NoReceiverWaiting &&
         std::chrono::steady_clock::now() < handover_deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    refused = state.injection_job_sender.try_send(std::move(refused->second));
  }
  if (refused) {
    state.injection_busy->store(false);
    return fail(deps.events, "injection executor unavailable");
  }

  auto reply = reply_receiver.recv_for(kInjectionReplyTimeout, deps.clock);
  // On a time-out the flag stays set: the job is still running and clears it when it ends.
  if (std::holds_alternative<RecvError>(reply)) return fail(deps.events, "injection timeout");
  auto& outcome = std::get<InjectionReply>(reply);
  if (auto* error = std::get_if<std::string>(&outcome)) {
    logger->warn("Injection txn failed: {}", *error);
    return fail(deps.events, *error);
  }
  const auto& report = std::get<InjectionReport>(outcome);
  logger->info(
      "Injection txn success id={} target_process={} method={} focus_retries={} latency_ms={} "
      "restore_policy={} "
      "dispatch_count={}",
      report.transaction_id, debug_text::debug_optional(report.target_process),
      paste_method_name(report.method), report.focus_retries, report.latency_ms, report.restore_policy,
      report.dispatch_count);
  return announce_success(deps.events, text);
}

Result<void> cache_injection_target_window(InsertionState& state, platform::WindowSystem& windows) {
  if (state.mock_hardware) return {};
  platform::WindowHandle foreground = windows.foreground_window();
  {
    auto hand_off = state.focus_hand_off.lock();
    if (!hand_off.ok()) return Err{hand_off.error()};
    if (foreground != 0 && foreground == hand_off.value()->window) foreground = hand_off.value()->before;
  }
  if (foreground == 0) return {};
  auto slot = state.injection_target_window.lock();
  if (!slot.ok()) return Err{slot.error()};
  *slot.value() = foreground;
  return {};
}

void note_focus_taken(InsertionState& state, platform::WindowHandle window, platform::WindowHandle before) {
  if (auto hand_off = state.focus_hand_off.lock(); hand_off.ok())
    *hand_off.value() = InsertionState::FocusHandOff{window, before};
}

Result<json::Json> inject_text(InsertionDeps& deps, const std::string& text) {
  if (auto done = inject_text_via_executor(deps, text); !done.ok()) return Err{done.error()};
  return json::Json(nullptr);
}

Result<json::Json> cache_foreground_window(InsertionState& state, platform::WindowSystem& windows) {
  if (auto done = cache_injection_target_window(state, windows); !done.ok()) return Err{done.error()};
  return json::Json(nullptr);
}

InsertionRuntime start_insertion(InsertionPlatform platform, std::shared_ptr<ClipboardBackend> clipboard,
                                 std::shared_ptr<TextTyper> mock_typer, bool mock_hardware) {
  auto [sender, receiver] = make_channel<InjectionJobPtr>(0);
  InsertionRuntime runtime;
  runtime.state = std::make_unique<InsertionState>(std::move(sender), std::move(clipboard),
                                                   std::move(mock_typer), mock_hardware);
  runtime.executor = std::thread([jobs = std::move(receiver), busy = runtime.state->injection_busy,
                                  platform = std::move(platform)]() mutable {
    panic::run_guarded("injection executor thread", [&] {
      run_injection_executor(std::move(jobs), std::move(busy), std::move(platform));
    });
  });
  return runtime;
}

}  // namespace vellorand::insertion
