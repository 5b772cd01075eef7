/*
 * Runs the desktop program's windows, tray, events and page bridge around one main thread. run()
 * creates the message window, the application windows and the tray window, calls the set-up, then
 * pumps messages until exit() posts the end. Other threads hand work to the main thread through
 * post(), whose queue is emptied when the message window gets kWake. windows_ holds the window
 * objects for the main thread, while known_ keeps a copy of their handles and settings under
 * mutex_ for other threads to read. teardown() takes the parts down in a fixed order and can run
 * twice.
 */
#include "shell/win32/win32_shell.h"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "base/end_guard.h"
#include "base/log.h"
#include "base/panic.h"
#include "platform/win32/com_scope.h"
#include "platform/win32/system.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32_error.h"
#include "runtime_paths/dev_identity.h"
#include "shell/desktop_shell.h"
#include "shell/missing_runtime.h"
#include "shell/win32/placement.h"
#include "shell/window_place.h"

namespace vellorand::shell {

std::unique_ptr<ProgramShell> make_desktop_shell(HeadlessShellOptions options) {
  // The windows' pages need no port: the bridge is opened for development only.
  options.serve_ipc = options.serve_ipc && runtime_paths::dev_identity().dev;
  return std::make_unique<win32::Win32Shell>(std::move(options));
}

namespace win32 {

namespace {

constexpr wchar_t kMessageClass[] = L"VellorandShellMessages";
constexpr UINT kWake = WM_APP + 1;     // tasks are queued
constexpr UINT kEndLoop = WM_APP + 2;  // exit() or restart() was asked for

std::string not_found(std::string_view label) {
  return "window not found: " + std::string(label);
}

// What a window shows until a page host is attached, in the interface language: the main window's title
// and where its page can be opened meanwhile. A transparent window (the badge) shows nothing without its
// page.
std::wstring notice_for(const WindowConfig& config, const std::string& url, std::string_view locale) {
  if (config.transparent) return L"";
  const PagePlaceholderTexts& texts = page_placeholder_texts(locale);
  std::wstring text = platform::win32::wide(config.title).value_or(L"Vellorand");
  text += L"\n\n" + platform::win32::wide(texts.not_yet).value_or(L"");
  // Without an address the notice ends here: the title, a blank line and the `not_yet` text.
  if (!url.empty())
    text += L"\n" + platform::win32::wide(texts.opens_at).value_or(L"") + L"\n" +
            platform::win32::wide(url).value_or(L"");
  return text;
}

}  // namespace

// The dialogs get a callback rather than a fixed owner, since the window in front changes. Without
// an opener from the caller, the Win32 one is used.
Win32Shell::Win32Shell(HeadlessShellOptions options, std::shared_ptr<platform::Opener> link_opener)
    : options_(std::move(options)),
      default_icon_(load_default_window_icon(options_.icon_resource)),
      instance_(GetModuleHandleW(nullptr)),
      dialogs_([this] { return dialog_owner(); }),
      link_opener_(link_opener ? std::move(link_opener) : std::make_shared<platform::win32::Win32Opener>()) {}

Win32Shell::~Win32Shell() {
  teardown();
}

// Called by run() when it gives up early or when its loop has ended, and again by the destructor;
// the second pass finds the members empty and only names the steps. The order matters: the windows
// and the tray go while the rest of the shell still stands, and the bridge and the link thread,
// which may still call post(), are ended before the members themselves go.
void Win32Shell::teardown() {
  EndGuard& guard = process_end_guard();
  guard.step("the windows and their web views");
  // Otherwise a window being destroyed could report it to on_window_event(), which erases from
  // windows_ while that is being cleared.
  for (auto& [label, window] : windows_) window->enable_events(false);
  windows_.clear();
  destroyed_.clear();
  guard.step("the tray icon");
  tray_.reset();
  // The exchange hides the handle from post() and exit() on other threads before the window is
  // destroyed.
  if (HWND messages = message_window_.exchange(nullptr)) {
    SetWindowLongPtrW(messages, GWLP_USERDATA, 0);
    DestroyWindow(messages);
  }
  std::unique_ptr<IpcBridge> bridge;
  {
    std::lock_guard lock(mutex_);
    known_.clear();
    window_order_.clear();
    bridge = std::move(bridge_);
  }
  // Stopped outside the lock: its connections' threads post to this shell until they end.
  guard.step("the page bridge's stop");
  if (bridge) bridge->stop();
  guard.step("the link opener");
  // The thread uses this shell, so it must end before the shell does.
  if (link_thread_.joinable()) link_thread_.join();
  guard.step("the single instance");
  single_instance_.reset();
  guard.step("the shell's plug-ins and dispatcher");
}

// ---- the loop

Result<int> Win32Shell::run(std::function<Result<void>(Shell&)> setup) {
  {
    std::lock_guard lock(mutex_);
    main_thread_ = std::this_thread::get_id();
  }
  // The file dialogs (and a web view later) need a single-threaded apartment on this thread.
  platform::win32::ComScope com(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  // With loop_ at Ended, post() refuses tasks, so nothing new is queued while teardown() runs.
  auto finish_early = [this](std::string error) -> Result<int> {
    {
      std::lock_guard lock(mutex_);
      loop_ = Loop::Ended;
    }
    teardown();
    return Err{std::move(error)};
  };
  if (options_.serve_ipc) {
    if (auto started = start_bridge(); !started.ok()) return finish_early(started.error());
  }
  if (auto made = create_message_window(); !made.ok()) return finish_early(made.error());
  if (auto made = create_windows(); !made.ok()) return finish_early(made.error());
  // A missing tray window does not stop the start: set_tray() and the balloons report it when they
  // are used.
  if (auto tray = Tray::create(instance_); tray.ok()) {
    tray_ = std::move(tray).value();
  } else {
    log::get("app_lib::shell")->warn("no tray window: {}", tray.error());
  }
  {
    std::lock_guard lock(mutex_);
    loop_ = Loop::Running;
  }
  // The windows exist by now, so the set-up can act on them directly. A hide() made here clears
  // show_after_setup and so keeps that window from being shown below.
  Result<void> set_up = setup ? setup(*this) : Result<void>();
  if (!set_up.ok()) return finish_early(set_up.error());
  bool ending = false;
  {
    std::lock_guard lock(mutex_);
    // The set-up may already have called exit(). The end message is then waiting in the queue, and
    // the loop stops at it without the windows being shown here.
    ending = exit_code_.has_value();
  }
  // Shown only now, so a start to the tray never flashes the main window.
  if (!ending) {
    // From here on attach_page_host() may show a window by itself; before this it only attaches
    // the page.
    set_up_ = true;
    // Walks a copy of the labels and looks each one up again, so a window that goes while another
    // is being shown is skipped.
    for (const auto& label : window_labels()) {
      if (AppWindow* w = find(label); w != nullptr && w->show_after_setup) show_window(*w, w->activates());
    }
  }

  MSG message;
  // GetMessageW returns 0 for the quit message and -1 on an error; both end the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }

  std::deque<std::function<void()>> dropped;  // their replies reject when they go
  int code = 0;
  bool restart = false;
  {
    std::lock_guard lock(mutex_);
    loop_ = Loop::Ended;
    // Taken out under the lock but destroyed after it: what a dropped task holds may call back
    // into the shell as it goes, and post() takes the same lock.
    dropped.swap(tasks_);
    code = exit_code_.value_or(0);
    restart = restart_;
  }
  if (options_.loop_ended) options_.loop_ended(code);
  dropped.clear();
  // Reads the placement of live windows, so it comes before teardown(). The relaunch comes after
  // it, once this process has given up the single instance.
  save_state();
  teardown();
  if (restart) relaunch_program(options_);
  return code;
}

Result<void> Win32Shell::create_message_window() {
  WNDCLASSEXW wc{};
  if (!GetClassInfoExW(instance_, kMessageClass, &wc)) {
    wc = WNDCLASSEXW{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Win32Shell::message_procedure;
    wc.hInstance = instance_;
    wc.lpszClassName = kMessageClass;
    if (RegisterClassExW(&wc) == 0) return Err{"RegisterClassExW: " + platform::win32::last_error().message};
  }
  HWND hwnd =
      CreateWindowExW(0, kMessageClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance_, nullptr);
  if (hwnd == nullptr)
    return Err{"CreateWindowExW(message window): " + platform::win32::last_error().message};
  // Set after creation, so the messages sent during CreateWindowExW find no shell and get default
  // handling.
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  message_window_ = hwnd;
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    // Tasks may have been queued before there was a window to wake. A concurrent post() either saw
    // no handle, and its task is found here, or sees the handle and wakes the window itself;
    // woken_ keeps both from sending.
    wake = !tasks_.empty() && !woken_;
    woken_ = woken_ || wake;
  }
  if (wake) PostMessageW(hwnd, kWake, 0, 0);
  return {};
}

LRESULT CALLBACK Win32Shell::message_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* shell = reinterpret_cast<Win32Shell*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (shell != nullptr && message == kWake) {
    shell->run_tasks();
    return 0;
  }
  if (shell != nullptr && message == kEndLoop) {
    // PostQuitMessage acts on the queue of the calling thread, and exit() may run on another one,
    // so the quit is raised here on the main thread.
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Takes the whole queue in one swap and runs it without the lock, so a task may call post(). What
// it queues runs in a later batch with a kWake of its own, as woken_ is already false again.
void Win32Shell::run_tasks() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(mutex_);
    tasks.swap(tasks_);
    woken_ = false;
  }
  // Each task has its own guard, so one that throws does not keep the next ones from running.
  for (auto& task : tasks) panic::run_guarded("main loop task", task);
  // Windows that on_window_event() set aside are freed here, after the batch.
  destroyed_.clear();
}

// Callable from other threads; false means the shell is ending and the task is refused. One kWake
// serves a whole batch: of ten tasks posted before the main thread gets to them, the first sends
// the message and nine find woken_ set. True is no promise that the task runs, since tasks still
// queued when the loop ends are dropped.
bool Win32Shell::post(std::function<void()> task) {
  HWND target = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (loop_ == Loop::Ended || exit_code_) return false;
    tasks_.push_back(std::move(task));
    if (woken_) return true;
    target = message_window_.load();
    if (target == nullptr) return true;  // woken once the window exists
    woken_ = true;
  }
  PostMessageW(target, kWake, 0, 0);
  return true;
}

bool Win32Shell::on_main_thread() const {
  std::lock_guard lock(mutex_);
  return std::this_thread::get_id() == main_thread_;
}

// The first code wins: exit(3) followed by exit(0) ends with 3. A code once set also makes post()
// refuse further tasks.
void Win32Shell::exit(int code) {
  {
    std::lock_guard lock(mutex_);
    if (!exit_code_) exit_code_ = code;
  }
  if (HWND target = message_window_.load()) PostMessageW(target, kEndLoop, 0, 0);
}

void Win32Shell::restart() {
  {
    std::lock_guard lock(mutex_);
    // Kept apart from the exit code, so a restart() after exit(3) still relaunches while run()
    // returns 3.
    restart_ = true;
  }
  exit(0);
}

// ---- windows

Result<void> Win32Shell::create_windows() {
  if (auto registered = AppWindow::register_class(instance_); !registered.ok()) return registered;
  std::optional<WindowStateMap> saved;
  const auto state_options = window_state_options();
  if (state_options && !state_options->file_in(options_.config_dir).empty()) {
    auto loaded = load_window_state(state_options->file_in(options_.config_dir));
    if (loaded.ok()) {
      saved = std::move(loaded).value();
    } else {
      log::get("app_lib::shell")->warn("Window state not restored: {}", loaded.error());
    }
  }
  for (const auto& config : options_.config.windows) {
    // A label that appears twice in the configuration gets one window, from its first entry.
    if (windows_.count(config.label) != 0) continue;
    auto made = AppWindow::create(
        instance_, config, notice_for(config, window_url(config.label), locale_),
        [this](AppWindow& window, const WindowEvent& event) { on_window_event(window, event); });
    // One failing window ends the start; run() then tears down those already made.
    if (!made.ok()) return Err{"window " + config.label + ": " + made.error()};
    std::unique_ptr<AppWindow> window = std::move(made).value();
    if (saved && keeps_state(config.label)) {
      if (auto it = saved->find(config.label); it != saved->end())
        window->maximize_on_first_show =
            restore_placement(window->hwnd(), it->second, window->minimum_outer_size());
    }
    window->show_after_setup = config.visible;
    // Switched on only after the saved placement is applied, so that restoring it is not reported
    // to the handlers as the user's doing.
    window->enable_events(true);
    {
      std::lock_guard lock(mutex_);
      // From here on other threads can find the window. The two counters start at 0 and are raised
      // by reload() and start_dragging().
      known_[config.label] = Known{window->hwnd(), config, 0, 0};
      window_order_.push_back(config.label);
    }
    windows_.emplace(config.label, std::move(window));
  }
  return {};
}

bool Win32Shell::keeps_state(const std::string& label) const {
  const auto state_options = window_state_options();
  return state_options && state_options->keeps(label);
}

void Win32Shell::save_state() const {
  const auto state_options = window_state_options();
  if (!state_options) return;
  const auto file = state_options->file_in(options_.config_dir);
  if (file.empty()) return;
  // Only the windows kept are written, never what the file held: a planted or damaged file cannot
  // hold up the exit.
  WindowStateMap states;
  for (const auto& [label, window] : windows_) {
    if (!state_options->keeps(label) || window->hwnd() == nullptr) continue;
    SavedWindowState state = read_placement(window->hwnd());
    // A window restored as maximized but not shown yet is still in its normal state, so the
    // pending flag counts too; otherwise a session spent in the tray would lose the maximized
    // state.
    state.maximized = state.maximized || window->maximize_on_first_show;
    state.decorated = window->config().decorations;
    states[label] = state;
  }
  if (auto written = save_window_state(file, states); !written.ok())
    log::get("app_lib::shell")->warn("Window state not saved: {}", written.error());
}

void Win32Shell::on_window_event(AppWindow& window, const WindowEvent& event) {
  const std::string label = window.config().label;
  std::vector<WindowEventHandler> handlers;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the handlers run without the lock and may call methods of the shell that take
    // it.
    handlers = window_handlers_;
  }
  for (auto& handler : handlers) panic::run_guarded("window event handler", [&] { handler(label, event); });
  if (event.kind != WindowEvent::Kind::Destroyed) return;
  // The window is inside its own message handler: it is freed once the handler is done.
  if (auto it = windows_.find(label); it != windows_.end()) {
    destroyed_.push_back(std::move(it->second));
    windows_.erase(it);
  }
  bool none_left = false;
  {
    std::lock_guard lock(mutex_);
    known_.erase(label);
    window_order_.erase(std::remove(window_order_.begin(), window_order_.end(), label), window_order_.end());
    none_left = known_.empty();
  }
  // Closing the last window ends the program; while one of two is left, the loop goes on.
  if (none_left) exit(0);
}

AppWindow* Win32Shell::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

HWND Win32Shell::hwnd_of(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = known_.find(label);
  return it == known_.end() ? nullptr : it->second.hwnd;
}

// On the main thread the action runs before act() returns. From another thread it is queued, and
// success only says that the window was known at that moment; the task looks the window up again
// and does nothing if it has gone.
Result<void> Win32Shell::act(std::string_view label, std::function<void(AppWindow&)> action) {
  if (on_main_thread()) {
    AppWindow* window = find(label);
    if (window == nullptr) return Err{not_found(label)};
    action(*window);
    return {};
  }
  if (hwnd_of(label) == nullptr) return Err{not_found(label)};
  post([this, label = std::string(label), action = std::move(action)] {
    if (AppWindow* window = find(label)) action(*window);
  });
  return {};
}

void Win32Shell::show_window(AppWindow& window, bool activate) {
  if (!window.has_something_to_show()) return;  // shown once its page host is attached
  // Done once, before the first showing, so later calls leave the window where the user has put
  // it.
  if (!std::exchange(window.shown_before, true)) window.fit_normal_place();
  int command = activate ? SW_SHOW : SW_SHOWNOACTIVATE;
  // SW_SHOWMAXIMIZED would also activate the window, so a show without activation keeps the flag
  // for a later one that activates.
  if (window.maximize_on_first_show && activate) {
    command = SW_SHOWMAXIMIZED;
    window.maximize_on_first_show = false;
  }
  ShowWindow(window.hwnd(), command);
}

std::vector<std::string> Win32Shell::window_labels() const {
  std::lock_guard lock(mutex_);
  return window_order_;
}

bool Win32Shell::has_window(std::string_view label) const {
  return hwnd_of(label) != nullptr;
}

Result<WindowInfo> Win32Shell::window(std::string_view label) const {
  // The entry is copied so that the lock is not held during the system calls, and so that a window
  // closing meanwhile cannot take the entry away.
  Known known;
  {
    std::lock_guard lock(mutex_);
    auto it = known_.find(label);
    if (it == known_.end()) return Err{not_found(label)};
    known = it->second;
  }
  const HWND h = known.hwnd;
  WindowInfo info;
  info.config = known.config;
  info.visible = IsWindowVisible(h) != FALSE;
  info.minimized = IsIconic(h) != FALSE;
  info.maximized = IsZoomed(h) != FALSE;
  info.focused = GetForegroundWindow() == h;
  info.decorations = known.config.decorations;
  RECT outer{};
  GetWindowRect(h, &outer);
  info.position = {outer.left, outer.top};
  info.outer_size = {static_cast<std::uint32_t>(outer.right - outer.left),
                     static_cast<std::uint32_t>(outer.bottom - outer.top)};
  RECT client{};
  // A client rectangle starts at 0, 0, so its right and bottom edges are the size. ClientToScreen
  // below gives the place of that corner on the screen.
  GetClientRect(h, &client);
  info.size = {static_cast<std::uint32_t>(client.right), static_cast<std::uint32_t>(client.bottom)};
  POINT origin{0, 0};
  ClientToScreen(h, &origin);
  info.inner_position = {origin.x, origin.y};
  info.native_handle = reinterpret_cast<std::uintptr_t>(h);
  info.reloads = known.reloads;
  info.drags = known.drags;
  return info;
}

Result<void> Win32Shell::show(std::string_view label) {
  return act(label, [this](AppWindow& w) {
    // Remembered even when show_window() has nothing to show yet: attach_page_host() then shows
    // the window as its page arrives.
    w.show_after_setup = true;
    show_window(w, w.activates());
  });
}

Result<void> Win32Shell::show_without_activating(std::string_view label) {
  return act(label, [this](AppWindow& w) {
    w.show_after_setup = true;
    show_window(w, false);
  });
}

Result<void> Win32Shell::hide(std::string_view label) {
  return act(label, [](AppWindow& w) {
    w.show_after_setup = false;
    ShowWindow(w.hwnd(), SW_HIDE);
  });
}

Result<void> Win32Shell::unminimize(std::string_view label) {
  return act(label, [](AppWindow& w) {
    // SW_SHOWNOACTIVATE also brings a minimized window back, but without taking the focus from the
    // one in use.
    if (IsIconic(w.hwnd())) ShowWindow(w.hwnd(), w.activates() ? SW_RESTORE : SW_SHOWNOACTIVATE);
  });
}

Result<void> Win32Shell::set_focus(std::string_view label) {
  return act(label, [](AppWindow& w) {
    if (!w.activates()) return;
    BringWindowToTop(w.hwnd());
    SetForegroundWindow(w.hwnd());
  });
}

Result<void> Win32Shell::start_dragging(std::string_view label) {
  return act(label, [this](AppWindow& w) {
    {
      std::lock_guard lock(mutex_);
      // Counted before the button is checked, so a request that comes too late to drag is counted
      // as well.
      if (auto it = known_.find(w.config().label); it != known_.end()) ++it->second.drags;
    }
    // GetAsyncKeyState reads the physical buttons, so with swapped buttons the primary one is the
    // right. The 0x8000 bit says whether it is down now.
    const int button = GetSystemMetrics(SM_SWAPBUTTON) != 0 ? VK_RBUTTON : VK_LBUTTON;
    if ((GetAsyncKeyState(button) & 0x8000) == 0) return;  // the button was released already
    // Posted, so the page's call is answered before the system's move loop takes the thread.
    ReleaseCapture();
    PostMessageW(w.hwnd(), WM_NCLBUTTONDOWN, HTCAPTION, 0);
  });
}

Result<void> Win32Shell::reload(std::string_view label) {
  return act(label, [this](AppWindow& w) {
    {
      std::lock_guard lock(mutex_);
      if (auto it = known_.find(w.config().label); it != known_.end()) ++it->second.reloads;
    }
    w.reload();
  });
}

Result<void> Win32Shell::set_position(std::string_view label, PhysicalPosition position) {
  return act(label, [position](AppWindow& w) {
    SetWindowPos(w.hwnd(), nullptr, position.x, position.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  });
}

Result<void> Win32Shell::set_size(std::string_view label, PhysicalSize size) {
  return act(label, [size](AppWindow& w) { w.resize_on_screen(w.outer_size_for(size)); });
}

Result<std::uintptr_t> Win32Shell::native_handle(std::string_view label) const {
  HWND h = hwnd_of(label);
  if (h == nullptr) return Err{not_found(label)};
  return reinterpret_cast<std::uintptr_t>(h);
}

double Win32Shell::scale_factor(std::string_view label) const {
  HWND h = hwnd_of(label);
  const UINT dpi = h != nullptr ? GetDpiForWindow(h) : 0;
  // The default is 96 dpi, so a window at 144 dpi gives 144 / 96 = 1.5. An unknown label gives
  // 1.0.
  return dpi != 0 ? static_cast<double>(dpi) / USER_DEFAULT_SCREEN_DPI : 1.0;
}

Result<void> Win32Shell::toggle_maximize(std::string_view label) {
  return act(label, [](AppWindow& w) {
    if (!w.config().resizable) return;
    ShowWindow(w.hwnd(), IsZoomed(w.hwnd()) ? SW_RESTORE : SW_MAXIMIZE);
  });
}

PhysicalPosition Win32Shell::cursor_position() const {
  POINT p{0, 0};
  GetCursorPos(&p);
  return {p.x, p.y};
}

std::optional<Monitor> Win32Shell::primary_monitor() const {
  // The primary monitor's top left corner is the origin of the desktop's coordinates, so this
  // point lies on it.
  return monitor_info(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
}

std::optional<Monitor> Win32Shell::current_monitor(std::string_view label) const {
  HWND h = hwnd_of(label);
  if (h == nullptr) return std::nullopt;
  return monitor_info(MonitorFromWindow(h, MONITOR_DEFAULTTONEAREST));
}

std::vector<Monitor> Win32Shell::available_monitors() const {
  return display_monitors();
}

void Win32Shell::add_window_event_handler(WindowEventHandler handler) {
  std::lock_guard lock(mutex_);
  window_handlers_.push_back(std::move(handler));
}

HWND Win32Shell::dialog_owner() const {
  // The owner is whichever of the shell's windows is in front, else the main window while it is
  // visible, else none.
  const HWND front = GetForegroundWindow();
  for (const auto& [label, window] : windows_) {
    if (window->hwnd() == front) return front;
  }
  AppWindow* main = find(kMainLabel);
  return main != nullptr && IsWindowVisible(main->hwnd()) ? main->hwnd() : nullptr;
}

void Win32Shell::set_interface_language(std::string_view locale) {
  locale_ = std::string(locale);
  if (pages_offered_) return;  // the windows say why their pages are missing, in this language already
  for (const auto& [label, window] : windows_)
    window->set_notice(notice_for(window->config(), window_url(label), locale_));
}

Result<void> Win32Shell::attach_page_host(std::string_view label, std::unique_ptr<PageHost> host) {
  if (!on_main_thread()) return Err{"a page host is attached on the main thread"};
  AppWindow* window = find(label);
  if (window == nullptr) return Err{not_found(label)};
  const bool had = window->host() != nullptr;
  const bool has = host != nullptr;
  window->attach(std::move(host));
  // Counts the windows that have a host: replacing one adds 1 - 1 = 0, detaching one adds 0 - 1 =
  // -1. emit() and emit_to() read the count to avoid posting a task when there is no host to
  // deliver to.
  page_hosts_ += (has ? 1 : 0) - (had ? 1 : 0);
  // A window that shows its page only appears with it, and goes with it.
  if (!window->has_something_to_show()) {
    ShowWindow(window->hwnd(), SW_HIDE);
  } else if (window->show_after_setup && set_up_ && !IsWindowVisible(window->hwnd())) {
    show_window(*window, window->activates());
  }
  return {};
}

// ---- events

void Win32Shell::emit(std::string_view event, const json::OrderedJson& payload) {
  const EventMessage message{std::string(event), payload};
  // The hub, which the bridge also gets, receives the event on the calling thread. Page hosts are
  // used on the main thread, so their delivery is posted.
  for (const auto& label : window_labels()) hub_.publish(label, message);
  if (page_hosts_.load() == 0) return;
  post([this, message] {
    for (const auto& [label, window] : windows_) {
      if (window->host() != nullptr) window->host()->deliver(message);
    }
  });
}

Result<void> Win32Shell::emit_to(std::string_view label, std::string_view event,
                                 const json::OrderedJson& payload) {
  if (!has_window(label)) return Err{not_found(label)};
  const EventMessage message{std::string(event), payload};
  hub_.publish(std::string(label), message);
  if (page_hosts_.load() > 0) {
    // The label is copied into the task, since the caller's view may be gone when it runs.
    post([this, label = std::string(label), message] {
      if (AppWindow* window = find(label); window != nullptr && window->host() != nullptr)
        window->host()->deliver(message);
    });
  }
  return {};
}

// ---- tray and notifications

Result<void> Win32Shell::set_tray(TrayIcon icon) {
  if (!on_main_thread()) {
    // A std::function must be copyable; through the shared pointer the icon is moved in and out of
    // the task instead of being copied. The posted call is then on the main thread and goes
    // straight to tray_.
    auto shared = std::make_shared<TrayIcon>(std::move(icon));
    if (!post([this, shared] {
          if (auto set = set_tray(std::move(*shared)); !set.ok())
            log::get("app_lib::shell")->warn("Tray icon not set: {}", set.error());
        }))
      return Err{"the application is shutting down"};
    return {};
  }
  if (!tray_) return Err{"there is no tray window"};
  return tray_->set(std::move(icon));
}

Result<void> Win32Shell::Balloons::show(const std::string& title, const std::string& body) {
  if (shell_.on_main_thread()) {
    if (!shell_.tray_) return Err{"there is no tray window"};
    return shell_.tray_->balloon(title, body);
  }
  // The caller has its answer before the balloon is tried, so a failure in the posted call can
  // only be logged.
  if (!shell_.post([this, title, body] {
        if (auto shown = show(title, body); !shown.ok())
          log::get("app_lib::shell")->warn("Notification not shown: {}", shown.error());
      }))
    return Err{"the application is shutting down"};
  return {};
}

// ---- plug-ins

std::string Win32Shell::window_url(std::string_view label) const {
  std::lock_guard lock(mutex_);
  // Locked because start_bridge() can set bridge_ long after the windows have been created.
  return page_url(bridge_.get(), options_, label);
}

Result<void> Win32Shell::start_bridge() {
  {
    std::lock_guard lock(mutex_);
    if (bridge_) return {};
  }
  auto bridge = make_page_bridge(options_, hub_, *this,
                                 [this](Invocation invocation) { route(std::move(invocation)); });
  // Stored only once started: after a failure bridge_ stays null and a later call tries again,
  // while a call with a bridge in place has returned above.
  if (auto started = bridge->start(); !started.ok()) return started;
  std::lock_guard lock(mutex_);
  bridge_ = std::move(bridge);
  return {};
}

// ---- pages in the browser

Result<void> Win32Shell::offer_pages_in_browser(const std::string& why, const std::string& open_label) {
  if (!on_main_thread()) {
    if (!post([this, why, open_label] {
          if (auto offered = offer_pages_in_browser(why, open_label); !offered.ok())
            log::get("app_lib::shell")->error("The pages cannot be opened in a browser: {}", offered.error());
        }))
      return Err{"the application is shutting down"};
    return {};
  }
  if (pages_offered_) return {};
  // Set before the work, so a later call returns success without a second notification, and
  // set_interface_language() leaves the notices written here alone.
  pages_offered_ = true;
  log::get("app_lib::shell")->warn("{}", why);
  offered_notice_ = platform::win32::wide(why).value_or(L"");
  for (const auto& [label, window] : windows_) {
    // The badge has nothing to say in 220x60: it shows nothing without its page.
    if (window->config().transparent) continue;
    window->set_notice(offered_notice_);
    if (label == kMainLabel) {
      window->set_notice_button(AppWindow::NoticeButton{platform::win32::wide(open_label).value_or(L""),
                                                        [this, label] { open_page_in_browser(label); }});
    }
  }
  if (auto shown = notifications_.show(options_.config.product_name, why); !shown.ok())
    log::get("app_lib::shell")->warn("Notification not shown: {}", shown.error());
  return {};
}

void Win32Shell::open_page_in_browser(const std::string& label) {
  // The port is opened only now: it is the one thing another user's process could reach.
  if (auto started = start_bridge(); !started.ok()) {
    log::get("app_lib::shell")->error("The pages cannot be opened in a browser: {}", started.error());
    if (AppWindow* window = find(label))
      window->set_notice(offered_notice_ + L"\n\n" + platform::win32::wide(started.error()).value_or(L""));
    return;
  }
  const std::string url = window_url(label);
  if (url.empty()) return;
  if (link_busy_.exchange(true)) return;  // the browser of the last click is still starting
  // link_busy_ was false, so the previous thread has done its work and the join is short. It is
  // needed because assigning to a joinable std::thread terminates the program.
  if (link_thread_.joinable()) link_thread_.join();
  // The opener runs on its own thread so that the windows keep responding meanwhile.
  link_thread_ = std::thread([this, label, url] {
    panic::run_guarded("page opener", [&] {
      const auto opened = link_opener_->open_url(url);
      std::string failure;
      if (!opened.ok()) {
        failure = opened.error().message;
      } else if (const auto code = opened.value().exit_code; code && *code != 0) {
        failure = "the opener ended with exit code " + std::to_string(*code);
      }
      if (failure.empty()) return;
      log::get("app_lib::shell")->error("The page of {} did not open in the browser: {}", label, failure);
      // The address under the notice, to be typed into a browser by hand.
      post([this, label, url] {
        if (AppWindow* window = find(label))
          window->set_notice(offered_notice_ + L"\n\n" + platform::win32::wide(url).value_or(L""));
      });
    });
    // Outside the guard, so the next click works even after an opening that threw.
    link_busy_ = false;
  });
}

Result<SingleInstanceOutcome> Win32Shell::register_single_instance(SecondInstanceHandler handler) {
  // What is acquired stays in single_instance_ until teardown() releases it.
  auto outcome = acquire_single_instance(options_, *this, std::move(handler), single_instance_);
  if (outcome.ok()) note_plugin("single-instance");
  return outcome;
}

}  // namespace win32
}  // namespace vellorand::shell
