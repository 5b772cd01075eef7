// The set-up step: run once on the main thread when the shell's loop is ready and the windows exist.
// It turns the storage paths and the settings store into a running application: folders, history
// database, store defaults and seeds, badge and hidden start, clipboard and typer, the service client,
// the trigger sources, the job executor, the application state (registered with the shell), the tray,
// the stored triggers and, on request, the self-test. Its steps run in a fixed order; later ones read what
// earlier ones wrote.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "dictation/trigger_dispatch.h"
#include "platform/platform.h"
#include "settings/store.h"
#include "shell/shell.h"
#include "startup/shell_gate.h"
#include "startup/startup.h"
#include "startup/trigger_sources.h"
#include "state/app_state.h"
#include "telemetry/telemetry.h"

namespace vellorand::startup {

// What the set-up step works with, captured when start-up registered it.
struct SetupContext {
  SetupInputs inputs;
  std::shared_ptr<settings::StorePlugin> stores;
  platform::Platform platform;  // credentials, computer name, windows, input, clipboard
  Clock* clock = &system_clock();
  // The SpeechMike and the keyboard hook; none in a build without their modules.
  std::shared_ptr<TriggerSources> triggers;
  // The program's task runtime, which the application state hands to the workflows; required.
  TaskRuntime* tasks = nullptr;
  // The program's telemetry, started before set-up; none: the application state makes its own.
  std::shared_ptr<telemetry::Telemetry> telemetry;
  // Where the trigger callback runs a dispatch (the task runtime).
  dictation::DispatchSpawner spawn_dispatch = dictation::spawn_dispatch_on_task_runtime();
  // What every call into the shell from other threads passes through; the quit closes it.
  std::shared_ptr<ShellGate> shell_gate = std::make_shared<ShellGate>();
};

// The shell's set-up callback. An error ends the start-up ("Failed to setup app: ").
Result<void> setup_app(shell::Shell& shell, const SetupContext& context);

// The action callback of the trigger sources (SpeechMike buttons, hotkeys), bound to the shell: it
// finds the application state at each call, so a trigger that arrives before set-up registered it is
// dropped with a log line instead of reaching a state that does not exist yet. `trigger_event` names
// the event that announces each dispatched action (the hotkeys' `hotkey_triggered`), if any.
std::function<void(const std::string& action)> make_trigger_callback(
    shell::Shell& shell, std::shared_ptr<dictation::ActionDebounceMap> debounce,
    dictation::DispatchSpawner spawn = dictation::spawn_dispatch_on_task_runtime(),
    std::shared_ptr<ShellGate> gate = std::make_shared<ShellGate>(), std::string_view trigger_event = {});

// Events from the program's modules to the shell's windows, through `gate`.
std::shared_ptr<window_events::WindowEvents> shell_window_events(
    shell::Shell& shell, std::shared_ptr<ShellGate> gate = std::make_shared<ShellGate>());

// At quit, before the shell goes: closes the gate (the calls inside end first), stops and joins the
// SpeechMike listener, and has the trigger sources let go of their callbacks into the shell.
void stop_shell_callers(ShellGate& gate, TriggerSources* triggers, state::AppState* app);

}  // namespace vellorand::startup
