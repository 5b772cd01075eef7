#include "startup/program_start.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "base/end_guard.h"
#include "base/log.h"
#include "base/utf8.h"
#include "commands/register_commands.h"
#include "dictation/interrupted_uploads.h"
#include "platform/platform.h"
#include "runtime_paths/dev_identity.h"
#include "shell/desktop_shell.h"
#include "shell/log_sinks.h"
#include "shell/stop_requests.h"
#include "speechmike/hidapi_adapter.h"
#include "startup/process_console.h"
#include "startup/setup.h"
#include "startup/startup.h"
#include "startup/startup_shell.h"
#include "startup/window_pages.h"
#include "telemetry/telemetry.h"
#include "updater/updater_service.h"

namespace vellorand::startup {
namespace {

// How long the packages still in use at the start are waited for: an installer ends within seconds of
// starting the program; a download of this run holds its own for as long as it runs.
constexpr int kStalePackageAttempts = 60;
constexpr std::chrono::seconds kStalePackageRetry{2};

// How long the end may take once asked for: the installer gives a running program 10 s before it gives up.
constexpr std::chrono::milliseconds kEndBound{8000};

}  // namespace

int run_program_start() {
  attach_parent_console();
  // The stop requests end the loop once it exists; one that comes earlier ends it right after set-up.
  // Listening starts before any other thread, and the listener goes last: on Windows a closed console or
  // an ending session waits for the clean-up below.
  static std::atomic<shell::Shell*> running{nullptr};
  static std::atomic<bool> stop_requested{false};
  const auto stop_requests = shell::StopRequests::listen([] {
    process_end_guard().arm(kEndBound, "the stop request");
    stop_requested = true;
    if (auto* shell = running.load()) shell->exit(0);
  });

  const ProcessContext process = current_process();
  bool exit_after_setup = false;
  bool headless = false;
  for (std::size_t i = 1; i < process.native_args.size(); ++i) {
    const auto arg = runtime_paths::argument_text(process.native_args[i]);
    exit_after_setup = exit_after_setup || arg == kExitAfterSetupOption;
    headless = headless || arg == kHeadlessOption;
  }

  // The program's one task runtime, handed to the dispatcher and the application state. Never destroyed:
  // a task still in flight at the quit (an upload awaiting its reply) ends with the process instead of
  // holding the quit up; the interrupted uploads are recorded below.
  static TaskRuntime* const tasks = new TaskRuntime(TaskRuntime::default_sizes());

  const platform::Platform platform = platform::make_program_platform();
  Services services;
  services.folders = platform.folders;
  services.package = platform.package_identity;
  services.stores = std::make_shared<settings::StorePlugin>();
  const auto telemetry = std::make_shared<telemetry::Telemetry>();
  services.init_telemetry = [telemetry] { telemetry->start(); };

  auto stores = services.stores;
  std::shared_ptr<state::AppState> app;
  const auto gate = std::make_shared<ShellGate>();
  std::shared_ptr<TriggerSources> triggers;
  std::shared_ptr<updater::UpdaterService> updates;
  auto setup = [platform, stores, exit_after_setup, gate, telemetry, &app, &triggers, &updates](
                   shell::Shell& shell, commands::Dispatcher& dispatcher,
                   const SetupInputs& inputs) -> Result<void> {
    running = &shell;
    // The updater exists only where its plug-in was registered (never in a packaged build).
    if (const auto settings = shell.updater_settings(); settings && shell.has_plugin("updater")) {
      auto environment = updater::environment_for_this_build(
          *settings, shell.config().version, platform.installer, runtime_paths::dev_identity().dev);
      if (inputs.paths.data_dir)
        environment.download_folder = utf8::to_path(*inputs.paths.data_dir) / "updates";
      updates = std::make_shared<updater::UpdaterService>(std::move(environment));
      shell.set_updater_backend(updates);
      // An installer that started this program (an update's restart) ends a moment later: its package
      // goes once it has.
      tasks->spawn("stale update packages", [updates] {
        std::size_t removed = 0;
        for (int attempt = 0; attempt < kStalePackageAttempts; ++attempt) {
          if (attempt > 0) std::this_thread::sleep_for(kStalePackageRetry);
          const auto swept = updates->remove_stale_packages();
          removed += swept.removed;
          if (swept.in_use == 0) break;
        }
        if (removed > 0)
          log::get("app_lib::updater")->info("Removed {} update packages of earlier runs", removed);
      });
    }
    auto registered = commands::register_commands(
        dispatcher, commands::CommandEnvironment{
                        .stores = stores,
                        .platform = platform,
                        .paths = inputs.paths,
                        .app_log_dir = shell::default_log_dir(*platform.folders, inputs.identifier)});
    if (!registered.ok()) return registered;
    SetupContext context;
    context.inputs = inputs;
    context.stores = stores;
    context.platform = platform;
    use_log_folder_for_hid_trace(inputs, *platform.folders);
    context.shell_gate = gate;
    context.tasks = tasks;
    context.telemetry = telemetry;
    triggers = std::make_shared<DesktopTriggerSources>(win_hotkeys::process_hotkey_state(),
                                                       platform.keyboard_hook, speechmike::hidapi_library(),
                                                       platform.device_arrivals, *context.clock);
    context.triggers = triggers;
    auto done = setup_app(shell, context);
    if (!done.ok()) return done;
    open_window_pages(shell, inputs, platform);
    if (auto registered_state = shell.state<state::AppState>("exit"); registered_state.ok())
      app = registered_state.value();
    if (exit_after_setup || stop_requested) shell.exit(0);
    return {};
  };
  ProgramStartupShell::ShellMaker make_shell;
  if (!headless)
    make_shell = [](shell::HeadlessShellOptions options) {
      return shell::make_desktop_shell(std::move(options));
    };
  int code = 0;
  EndGuard& guard = process_end_guard();
  {
    shell::HeadlessShellOptions options;
    options.loop_ended = [&guard](int loop_code) {
      guard.exit_code(loop_code);
      guard.arm(kEndBound, "the quit");
    };
    ProgramStartupShell shell(std::move(options), platform.folders, setup, *tasks, std::move(make_shell));
    code = run(shell, process, services);
    running = nullptr;
    guard.exit_code(code);
    guard.arm(kEndBound, "the quit");  // a start that ended before its loop ran
    // A download in flight ends now and takes its partial package with it; the task runtime outlives us.
    guard.step("the end of update downloads");
    if (updates && !updates->end_downloads(std::chrono::seconds(3)))
      log::get("app_lib::updater")->warn("An update download did not end at the quit");
    // The shell goes at the end of this scope: the threads that call into it stop reaching it first.
    guard.step("the stop of the threads that call into the shell");
    stop_shell_callers(*gate, triggers.get(), app.get());
    // An upload still waiting for its reply is kept as a failed dictation before the process goes.
    guard.step("the record of interrupted uploads");
    if (app) (void)dictation::record_interrupted_uploads(*app);
    guard.step("the shell's teardown");
  }
  guard.step("the application state's teardown");
  app.reset();
  triggers.reset();
  updates.reset();
  guard.step("the stop listener and the process exit");
  return code;
}

}  // namespace vellorand::startup
