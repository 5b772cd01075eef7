// The Windows desktop shell behind shell::Shell. The main thread (the one that calls run()) owns the
// windows and runs the Win32 message loop; other threads reach it through post(), which queues the task
// and wakes the loop with a message to a hidden message-only window. Set-up runs from the loop's thread
// before the first message is served.
//
// The windows are top-level windows as their configuration gives them (AppWindow), created hidden and
// shown after set-up unless set-up hid them; the tray icon is Shell_NotifyIconW (Tray), notifications
// are its balloons, dialogs are the system's file dialogs and message boxes (Win32Dialogs), the window
// state is GetWindowPlacement/SetWindowPlacement in the window-state file. Inside a window a page host
// (page_host.h) shows the page once attached. The loopback bridge, which any process of the machine can
// reach, serves the pages to a browser in development mode only, or when no page host can be made
// (offer_pages_in_browser).
//
// Window operations asked for on another thread are posted to the main thread and answer at once (the
// caller never waits for the window thread); queries read the window's state from any thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/opener.h"
#include "shell/headless_shell.h"
#include "shell/win32/app_window.h"
#include "shell/win32/dialogs.h"
#include "shell/win32/page_host.h"
#include "shell/win32/tray.h"

namespace vellorand::shell::win32 {

class Win32Shell final : public ProgramShell {
 public:
  // `options` as for the headless shell; the monitors come from the system. `link_opener` opens a page
  // in the default browser (default: the platform's, rundll32 url.dll).
  explicit Win32Shell(HeadlessShellOptions options, std::shared_ptr<platform::Opener> link_opener = nullptr);
  ~Win32Shell() override;

  Result<int> run(std::function<Result<void>(Shell&)> setup) override;
  std::string window_url(std::string_view label) const override;

  // Hands the window's page to `host` (see page_host.h). Main thread; the window must exist.
  Result<void> attach_page_host(std::string_view label, std::unique_ptr<PageHost> host);
  // The pages and files the windows show. Any thread.
  const AssetTable& assets() const { return options_.assets; }
  // The run's own service and release host, for the windows' first documents. Any thread.
  const PageAddresses& page_addresses() const { return options_.page_addresses; }

  // For a start whose pages cannot be shown inside the windows (no web-view runtime): makes `why` the
  // notice of every window but the transparent badge (which shows nothing without its page), gives the
  // main window a button labelled `open_label` that starts the loopback bridge (not before: no port is
  // open until the user asks) and opens its page in the default browser, and shows `why` once as a
  // notification and in the log. Only the first call of a run does anything. Any thread: from another
  // one it is posted to the main thread and answers at once.
  Result<void> offer_pages_in_browser(const std::string& why, const std::string& open_label);
  // The language of the windows' own notices ("nl", "de", "en", anything else French), as load_ui_locale
  // gives it. Main thread, from set-up, before the windows are shown.
  void set_interface_language(std::string_view locale);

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

 private:
  // Balloons on the tray icon; asked for on another thread, shown from the main thread.
  class Balloons final : public Notifications {
   public:
    explicit Balloons(Win32Shell& shell) : shell_(shell) {}
    Result<void> show(const std::string& title, const std::string& body) override;

   private:
    Win32Shell& shell_;
  };

  static LRESULT CALLBACK message_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  Result<void> create_message_window();
  Result<void> create_windows();
  void run_tasks();
  void on_window_event(AppWindow& window, const WindowEvent& event);
  // Runs `action` on the window now when on the main thread, else posts it.
  Result<void> act(std::string_view label, std::function<void(AppWindow&)> action);
  AppWindow* find(std::string_view label) const;  // main thread
  HWND hwnd_of(std::string_view label) const;     // any thread
  void show_window(AppWindow& window, bool activate);
  HWND dialog_owner() const;
  void save_state() const;
  bool keeps_state(const std::string& label) const;
  // Starts the loopback bridge unless it runs. Main thread.
  Result<void> start_bridge();
  // The button of offer_pages_in_browser: the opener runs on a thread of its own (it waits for its helper
  // program). Main thread.
  void open_page_in_browser(const std::string& label);
  void teardown();

  HeadlessShellOptions options_;
  std::optional<Icon> default_icon_;
  HINSTANCE instance_ = nullptr;
  EventHub hub_;
  Balloons notifications_{*this};
  Win32Dialogs dialogs_;
  std::shared_ptr<platform::Opener> link_opener_;
  std::unique_ptr<SingleInstance> single_instance_;
  // One page opening at a time; joined at teardown.
  std::thread link_thread_;
  std::atomic<bool> link_busy_{false};

  // Main thread only.
  std::map<std::string, std::unique_ptr<AppWindow>, std::less<>> windows_;
  std::vector<std::unique_ptr<AppWindow>> destroyed_;  // freed once their messages are done
  std::unique_ptr<Tray> tray_;
  std::atomic<int> page_hosts_{0};  // events go to the main thread only while a host listens
  bool pages_offered_ = false;      // offer_pages_in_browser ran
  bool set_up_ = false;             // set-up is done: windows are shown when asked
  std::string locale_;              // of the windows' notices
  std::wstring offered_notice_;     // its `why`

  std::atomic<HWND> message_window_{nullptr};
  mutable std::mutex mutex_;           // guards everything below
  std::unique_ptr<IpcBridge> bridge_;  // set once started (on the main thread), read by window_url anywhere
  std::deque<std::function<void()>> tasks_;
  bool woken_ = false;  // a wake-up message is on its way
  enum class Loop { NotStarted, Running, Ended } loop_ = Loop::NotStarted;
  std::thread::id main_thread_;
  struct Known {
    HWND hwnd = nullptr;
    WindowConfig config;
    int reloads = 0;
    int drags = 0;
  };
  std::map<std::string, Known, std::less<>> known_;
  std::vector<std::string> window_order_;
  std::vector<WindowEventHandler> window_handlers_;
  std::optional<int> exit_code_;
  bool restart_ = false;
};

}  // namespace vellorand::shell::win32
