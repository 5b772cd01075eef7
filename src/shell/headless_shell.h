// The shell without a display: windows and tray are state, the pages are served by the loopback IPC
// bridge to whatever browser opens them. Tests, CI and the default run use it. The "user" actions
// (closing a window, dragging it, clicking the tray) are methods, so tests can play them.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/embedded_assets.h"
#include "shell/event_hub.h"
#include "shell/ipc_bridge.h"
#include "shell/shell.h"
#include "shell/single_instance.h"
#include "shell/window_icon.h"
#include "shell/window_state.h"

namespace vellorand::shell {

struct HeadlessShellOptions {
  AppConfig config = app_config();
  // Folder of the window-state file (the application's configuration folder).
  std::filesystem::path config_dir;
  // Folder of the single-instance lock and socket; default: default_runtime_dir().
  std::optional<std::filesystem::path> runtime_dir;
  std::vector<std::string> process_args;
  std::string working_dir;
  std::vector<Monitor> monitors = {
      {"Headless-1", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0},
  };
  bool serve_ipc = true;
  std::uint16_t port = 0;  // 0: any free port, chosen at start
  // Window pages from the front-end's development server (development builds only).
  bool use_dev_server = false;
  AssetTable assets = embedded_assets();
  // The service addresses of this run, which the pages use in place of their built-in ones.
  PageAddresses page_addresses;
  // The icon file the default window icon comes from.
  std::string_view icon_resource = app_icon_resource();
  // What restart() runs after the loop ended; default: the program again with its arguments.
  std::function<void()> relaunch;
  // Called on the main thread with the exit code once the loop has ended, before the shell's clean-up:
  // from here on the program's end is under way.
  std::function<void(int code)> loop_ended;
};

// What the headless shell and the desktop shells share: the page bridge, the routing of page calls and
// the single instance. Each is called by the shell that owns the parts it is given.

// The loopback bridge for the windows of `options`: calls are posted to `shell`'s main thread and go on
// to `route` there (rejected when the loop has ended); events the pages send go to shell.emit.
std::unique_ptr<IpcBridge> make_page_bridge(const HeadlessShellOptions& options, EventHub& hub, Shell& shell,
                                            std::function<void(Invocation)> route);
// The address a browser opens for a window's page (the development server's in a development build
// that asks for it); empty without a bridge.
std::string page_url(const IpcBridge* bridge, const HeadlessShellOptions& options, std::string_view label);
// What restart() runs once the loop ended and the shell's services stopped: `options.relaunch`, else the
// program again with its arguments.
void relaunch_program(const HeadlessShellOptions& options);
// The single instance for `options`' identifier; a later start's arguments are posted to `shell`'s main
// thread for `handler`. `held` keeps the instance of a primary process.
Result<SingleInstanceOutcome> acquire_single_instance(const HeadlessShellOptions& options, Shell& shell,
                                                      Shell::SecondInstanceHandler handler,
                                                      std::unique_ptr<SingleInstance>& held);

class HeadlessShell final : public ProgramShell {
 public:
  explicit HeadlessShell(HeadlessShellOptions options = {});
  ~HeadlessShell() override;

  // Runs on the calling thread, which becomes the main thread: starts the bridge, creates the
  // windows, runs `setup`, then serves the event loop until exit() or restart(). Returns the exit
  // code, or the error of the bridge or of `setup` (the loop does not run then).
  Result<int> run(std::function<Result<void>(Shell&)> setup) override;
  // Blocks until run() has created the windows and run setup (or failed).
  void wait_until_ready();

  // ---- Shell
  const AppConfig& config() const override { return options_.config; }
  bool post(std::function<void()> task) override;
  bool on_main_thread() const override;
  std::vector<std::string> window_labels() const override;
  bool has_window(std::string_view label) const override;
  Result<WindowInfo> window(std::string_view label) const override;
  Result<void> show(std::string_view label) override;
  Result<void> show_without_activating(std::string_view label) override;
  Result<void> hide(std::string_view label) override;
  Result<void> unminimize(std::string_view label) override;
  Result<void> set_focus(std::string_view label) override;
  Result<void> start_dragging(std::string_view label) override;
  Result<void> reload(std::string_view label) override;
  Result<void> set_position(std::string_view label, PhysicalPosition position) override;
  Result<void> set_size(std::string_view label, PhysicalSize size) override;
  Result<std::uintptr_t> native_handle(std::string_view label) const override;
  double scale_factor(std::string_view label) const override;
  Result<void> toggle_maximize(std::string_view label) override;
  // No pointer here: always the screen's origin.
  PhysicalPosition cursor_position() const override;
  std::optional<Monitor> primary_monitor() const override;
  std::optional<Monitor> current_monitor(std::string_view label) const override;
  std::vector<Monitor> available_monitors() const override;
  void add_window_event_handler(WindowEventHandler handler) override;
  void emit(std::string_view event, const json::OrderedJson& payload) override;
  Result<void> emit_to(std::string_view label, std::string_view event,
                       const json::OrderedJson& payload) override;
  Result<void> set_tray(TrayIcon icon) override;
  std::optional<Icon> default_window_icon() const override { return default_icon_; }
  void exit(int code) override;
  void restart() override;
  Result<SingleInstanceOutcome> register_single_instance(SecondInstanceHandler handler) override;
  Notifications& notifications() override { return notifications_; }
  Dialogs& dialogs() override { return dialogs_; }

  // ---- the headless side
  // Creates the configured windows now (run() does this itself).
  void create_windows();
  EventHub& hub() { return hub_; }
  HeadlessNotifications& headless_notifications() { return notifications_; }
  HeadlessDialogs& headless_dialogs() { return dialogs_; }
  // The bridge, once run() has started it.
  const IpcBridge* bridge() const { return bridge_.get(); }
  // The address a browser opens for a window's page.
  std::string window_url(std::string_view label) const override;

  // User actions, delivered like the real ones.
  void user_close(std::string_view label);
  void user_move(std::string_view label, PhysicalPosition position);
  void user_minimize(std::string_view label);
  void tray_icon_event(const TrayIconEvent& event);
  void tray_menu_choose(const std::string& item_id);

  struct TrayState {
    TrayIcon icon;
    bool menu_open = false;
  };
  std::optional<TrayState> tray() const;
  void fail_tray_with(std::optional<std::string> error);

  std::optional<int> exit_code() const;

 private:
  struct Window {
    WindowInfo info;
  };
  // Runs `fn` on the main thread: at once when called there or when no loop runs, else queued.
  void deliver(std::function<void()> fn);
  void dispatch_window_event(const std::string& label, WindowEvent event);
  template <class F>
  Result<void> with_window(std::string_view label, F&& change);
  Window* find(std::string_view label);
  const Window* find(std::string_view label) const;
  std::filesystem::path window_state_file() const;
  void save_state() const;
  void stop_services();

  HeadlessShellOptions options_;
  std::optional<Icon> default_icon_;  // read at construction, as start-up builds the shell
  EventHub hub_;
  HeadlessNotifications notifications_;
  HeadlessDialogs dialogs_;
  std::unique_ptr<IpcBridge> bridge_;
  std::unique_ptr<SingleInstance> single_instance_;

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  enum class Loop { NotStarted, Running, Ended } loop_ = Loop::NotStarted;
  bool ready_ = false;
  std::thread::id main_thread_;
  std::map<std::string, Window, std::less<>> windows_;
  std::vector<std::string> window_order_;
  std::vector<WindowEventHandler> window_handlers_;
  std::optional<TrayState> tray_;
  std::optional<std::string> tray_failure_;
  std::optional<int> exit_code_;
  bool restart_ = false;
  std::uintptr_t next_handle_ = 0x10010;
};

}  // namespace vellorand::shell
