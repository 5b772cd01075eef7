/*
 * Runs the shell without real windows: window calls edit WindowInfo records, and what a user would
 * do arrives through methods such as user_close. run() starts the page bridge, creates the
 * windows, calls the setup and then works through tasks_ on its own thread until an exit code is
 * set. Other threads reach that loop through post() and deliver(), while events leave for the
 * pages through hub_. mutex_ guards windows, tray, tasks and loop state, and handlers are called
 * after it is released because they may call back into the shell. The functions at the end also
 * serve the desktop shells.
 */
#include "shell/headless_shell.h"

#include <algorithm>
#include <cmath>

#include "base/end_guard.h"
#include "base/log.h"
#include "base/panic.h"
#include "shell/relaunch.h"
#include "shell/window_place.h"

namespace vellorand::shell {

namespace {

std::string not_found(std::string_view label) {
  return "window not found: " + std::string(label);
}

std::uint32_t at_least(std::uint32_t value, std::optional<std::uint32_t> minimum) {
  return minimum ? std::max(value, *minimum) : value;
}

// A size of the configuration (logical pixels) at a monitor's scale.
std::uint32_t physical(std::uint32_t logical, double scale) {
  // Rounds to the nearest pixel, halves upwards: 333 at scale 1.5 is 499.5 and becomes 500.
  return static_cast<std::uint32_t>(std::lround(logical * scale));
}
std::optional<std::uint32_t> physical(std::optional<std::uint32_t> logical, double scale) {
  if (!logical) return std::nullopt;
  return physical(*logical, scale);
}

// The frameless windows of this shell: the client area is the whole window.
void sync_frame(WindowInfo& w) {
  // Has to follow each change of position or size, or these two fields go stale.
  w.inner_position = w.position;
  w.outer_size = w.size;
}

}  // namespace

HeadlessShell::HeadlessShell(HeadlessShellOptions options)
    : options_(std::move(options)), default_icon_(load_default_window_icon(options_.icon_resource)) {}

// After a completed run() the services are stopped a second time here, so each step of
// stop_services has to bear repeating.
HeadlessShell::~HeadlessShell() {
  stop_services();
  process_end_guard().step("the shell's plug-ins and dispatcher");
}

void HeadlessShell::stop_services() {
  process_end_guard().step("the page bridge's stop");
  // The bridge is stopped but not destroyed, because window_url() still reads from it.
  if (bridge_) bridge_->stop();
  single_instance_.reset();
}

// The calling thread becomes the main thread and stays here until the exit code is set, which is
// then the result. An error means that the bridge or the setup failed; the loop has not run then,
// and the window state is not saved.
Result<int> HeadlessShell::run(std::function<Result<void>(Shell&)> setup) {
  auto finish_early = [this](std::string error) -> Result<int> {
    {
      // Ended makes post() and deliver() turn work away, and the notification releases a thread in
      // wait_until_ready(), which would otherwise wait for a start that never comes.
      std::lock_guard lock(mutex_);
      loop_ = Loop::Ended;
      ready_ = true;
    }
    changed_.notify_all();
    stop_services();
    return Err{std::move(error)};
  };
  {
    // Recorded before the bridge can bring in work from other threads, because deliver() compares
    // against it.
    std::lock_guard lock(mutex_);
    main_thread_ = std::this_thread::get_id();
  }
  if (options_.serve_ipc) {
    bridge_ = make_page_bridge(options_, hub_, *this,
                               [this](Invocation invocation) { route(std::move(invocation)); });
    auto started = bridge_->start();
    if (!started.ok()) return finish_early(started.error());
  }

  create_windows();
  {
    // Running comes before the setup, so window events that the setup causes on this thread are
    // handled at once, while those of other threads queue up until the loop below starts.
    std::lock_guard lock(mutex_);
    loop_ = Loop::Running;
  }
  Result<void> set_up = setup ? setup(*this) : Result<void>();
  if (!set_up.ok()) return finish_early(set_up.error());
  {
    std::lock_guard lock(mutex_);
    ready_ = true;
  }
  changed_.notify_all();

  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !tasks_.empty() || exit_code_.has_value(); });
      // The exit code is looked at before the queue, so tasks still waiting are not run.
      if (exit_code_) break;
      // Taken out of the queue so that it can run without the lock and post further tasks itself.
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    panic::run_guarded("main loop task", task);
  }

  std::deque<std::function<void()>> dropped;  // their replies reject when they go
  int code = 0;
  bool restart = false;
  {
    std::lock_guard lock(mutex_);
    // deliver() still queues work after an exit code is set. Marking the end and emptying the
    // queue under one lock leaves no gap in which a task could be added and then forgotten.
    loop_ = Loop::Ended;
    dropped.swap(tasks_);
    code = *exit_code_;
    restart = restart_;
  }
  if (options_.loop_ended) options_.loop_ended(code);
  // Cleared outside the lock, since destroying a task runs its captures' destructors, and before
  // stop_services(), so the rejections are made while the bridge still runs.
  dropped.clear();
  save_state();
  stop_services();
  if (restart) relaunch_program(options_);
  return code;
}

void HeadlessShell::wait_until_ready() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return ready_ || loop_ == Loop::Ended; });
}

// True means only that the task was queued: it is still dropped if an exit code is set before its
// turn. Once an exit code is set or the loop has ended, tasks are refused.
bool HeadlessShell::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (loop_ == Loop::Ended || exit_code_) return false;
    tasks_.push_back(std::move(task));
  }
  changed_.notify_all();
  return true;
}

bool HeadlessShell::on_main_thread() const {
  std::lock_guard lock(mutex_);
  return std::this_thread::get_id() == main_thread_;
}

// Work from another thread is queued while the loop runs. On the main thread, or on any thread
// before the loop is marked as running, it runs at once, so it is finished when this returns.
// After the end it is silently dropped. Unlike post(), this does not refuse work merely because an
// exit code is set.
void HeadlessShell::deliver(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (loop_ == Loop::Ended) return;
    if (loop_ == Loop::Running && std::this_thread::get_id() != main_thread_) {
      tasks_.push_back(std::move(fn));
      changed_.notify_all();
      return;
    }
  }
  fn();
}

// ---- windows

void HeadlessShell::create_windows() {
  // Stays empty when no state is kept or the file cannot be loaded; the windows then open as
  // configured.
  std::optional<WindowStateMap> saved;
  if (window_state_options() && !window_state_file().empty()) {
    auto loaded = load_window_state(window_state_file());
    if (loaded.ok()) {
      saved = std::move(loaded).value();
    } else {
      log::get("app_lib::shell")->warn("Window state not restored: {}", loaded.error());
    }
  }
  const auto primary = primary_monitor();
  const double scale = primary ? primary->scale_factor : 1.0;
  const auto work_areas = work_areas_of(options_.monitors);
  std::lock_guard lock(mutex_);
  // A copy, because the minimum sizes are rewritten in physical pixels. set_size() later compares
  // against these through w.info.config.
  for (auto cfg : options_.config.windows) {
    // The first entry with a label wins; later ones are skipped.
    if (windows_.count(cfg.label) != 0) continue;
    // The configuration's sizes are logical: physical ones at the primary monitor's scale.
    cfg.min_width = physical(cfg.min_width, scale);
    cfg.min_height = physical(cfg.min_height, scale);
    Window w;
    w.info.config = cfg;
    w.info.visible = cfg.visible;
    w.info.fullscreen = cfg.fullscreen;
    w.info.decorations = cfg.decorations;
    // Both values are scaled before they are compared: a width of 800 with a minimum of 900 at
    // scale 1.5 gives 1200 against 1350, so the window is 1350 wide.
    w.info.size = {at_least(physical(cfg.width, scale), cfg.min_width),
                   at_least(physical(cfg.height, scale), cfg.min_height)};
    if (cfg.center && primary) {
      const auto& area = primary->work_area;
      // The subtraction is signed so that a window larger than the work area gets a negative
      // offset: 1200 wide in an area of 1000 starts 100 to the left of it. Unsigned, it would wrap
      // to a huge number.
      w.info.position = {
          area.x + (static_cast<std::int32_t>(area.width) - static_cast<std::int32_t>(w.info.size.width)) / 2,
          area.y +
              (static_cast<std::int32_t>(area.height) - static_cast<std::int32_t>(w.info.size.height)) / 2};
    }
    // Not a system handle, only a number 16 above the last one, so that windows can be told apart.
    next_handle_ += 0x10;
    w.info.native_handle = next_handle_;
    auto opts = window_state_options();
    const bool kept = opts && opts->keeps(cfg.label);
    if (kept && saved) {
      auto it = saved->find(cfg.label);
      if (it != saved->end()) {
        const auto& s = it->second;
        // The configured minimum also holds for a saved size, which may stem from a time when the
        // minimum was smaller.
        const PhysicalSize size{at_least(s.size.width, cfg.min_width),
                                at_least(s.size.height, cfg.min_height)};
        // A place the user could not reach the window at (its top, where the title bar is, off every
        // work area) gives way to the configured one.
        if (place_is_usable({s.position.x, s.position.y, size.width, size.height}, title_bar_need(scale),
                            work_areas)) {
          w.info.size = size;
          w.info.position = s.position;
        }
        // The flags are restored even when the saved place was rejected.
        w.info.maximized = s.maximized;
        w.info.visible = s.visible;
        w.info.decorations = s.decorated;
        w.info.fullscreen = s.fullscreen;
      }
    }
    sync_frame(w.info);
    windows_.emplace(cfg.label, std::move(w));
    // Keeps the configuration's order for window_labels(). It has to change together with
    // windows_, as it does when a window closes.
    window_order_.push_back(cfg.label);
  }
}

std::filesystem::path HeadlessShell::window_state_file() const {
  auto opts = window_state_options();
  return opts ? opts->file_in(options_.config_dir) : std::filesystem::path();
}

// Only the windows kept are written: the file as it is on disk is never read back here, so whatever
// it holds (a planted or damaged file with thousands of labels) cannot hold up the exit.
void HeadlessShell::save_state() const {
  auto opts = window_state_options();
  if (!opts || window_state_file().empty()) return;
  WindowStateMap states;
  {
    // The states are copied under the lock and written after it is released, so slow disk access
    // does not hold up other threads.
    std::lock_guard lock(mutex_);
    for (const auto& [label, w] : windows_) {
      if (!opts->keeps(label)) continue;
      states[label] = {w.info.size,    w.info.position,    w.info.maximized,
                       w.info.visible, w.info.decorations, w.info.fullscreen};
    }
  }
  auto saved = save_window_state(window_state_file(), states);
  if (!saved.ok()) log::get("app_lib::shell")->warn("Window state not saved: {}", saved.error());
}

// The caller must hold mutex_ and may use the pointer only while holding it, because closing a
// window erases its entry.
HeadlessShell::Window* HeadlessShell::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

const HeadlessShell::Window* HeadlessShell::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

std::vector<std::string> HeadlessShell::window_labels() const {
  std::lock_guard lock(mutex_);
  return window_order_;
}

bool HeadlessShell::has_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return find(label) != nullptr;
}

Result<WindowInfo> HeadlessShell::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const Window* w = find(label);
  if (w == nullptr) return Err{not_found(label)};
  return w->info;
}

// `change` runs under mutex_, so it should only edit the record and not call back into the shell.
// Events about the change are sent after this returns, as set_position() and set_size() do. An
// unknown label is an error and changes nothing.
template <class F>
Result<void> HeadlessShell::with_window(std::string_view label, F&& change) {
  std::lock_guard lock(mutex_);
  Window* w = find(label);
  if (w == nullptr) return Err{not_found(label)};
  change(w->info);
  return {};
}

Result<void> HeadlessShell::show(std::string_view label) {
  return with_window(label, [](WindowInfo& w) { w.visible = true; });
}

Result<void> HeadlessShell::show_without_activating(std::string_view label) {
  // The same as show(), which does not touch `focused` here either.
  return with_window(label, [](WindowInfo& w) { w.visible = true; });
}

Result<void> HeadlessShell::hide(std::string_view label) {
  return with_window(label, [](WindowInfo& w) {
    w.visible = false;
    w.focused = false;
  });
}

Result<void> HeadlessShell::unminimize(std::string_view label) {
  return with_window(label, [](WindowInfo& w) { w.minimized = false; });
}

Result<void> HeadlessShell::set_focus(std::string_view label) {
  std::lock_guard lock(mutex_);
  Window* target = find(label);
  // Checked before the loop, so an unknown label does not cost the focused window its focus.
  if (target == nullptr) return Err{not_found(label)};
  for (auto& [l, w] : windows_) w.info.focused = false;
  target->info.focused = true;
  return {};
}

Result<void> HeadlessShell::start_dragging(std::string_view label) {
  // Nothing moves; the request is only counted.
  return with_window(label, [](WindowInfo& w) { ++w.drags; });
}

Result<void> HeadlessShell::reload(std::string_view label) {
  return with_window(label, [](WindowInfo& w) { ++w.reloads; });
}

// On the main thread the Moved handlers have run by the time this returns; from another thread
// while the loop runs, they are only queued.
Result<void> HeadlessShell::set_position(std::string_view label, PhysicalPosition position) {
  auto moved = with_window(label, [&](WindowInfo& w) {
    w.position = position;
    sync_frame(w);
  });
  if (!moved.ok()) return moved;
  WindowEvent event;
  event.kind = WindowEvent::Kind::Moved;
  event.position = position;
  dispatch_window_event(std::string(label), event);
  return {};
}

Result<void> HeadlessShell::set_size(std::string_view label, PhysicalSize size) {
  // The event reports the size after the minimum is applied, not the one asked for: 200 wide with
  // a minimum of 300 is stored and reported as 300.
  PhysicalSize applied;
  auto resized = with_window(label, [&](WindowInfo& w) {
    w.size = {at_least(size.width, w.config.min_width), at_least(size.height, w.config.min_height)};
    sync_frame(w);
    applied = w.size;
  });
  if (!resized.ok()) return resized;
  WindowEvent event;
  event.kind = WindowEvent::Kind::Resized;
  event.size = applied;
  dispatch_window_event(std::string(label), event);
  return {};
}

Result<std::uintptr_t> HeadlessShell::native_handle(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const Window* w = find(label);
  if (w == nullptr) return Err{not_found(label)};
  return w->info.native_handle;
}

// A window whose corner lies on no monitor gets the primary monitor's scale. Without a window of
// that label, or without monitors, it is 1.
double HeadlessShell::scale_factor(std::string_view label) const {
  if (!has_window(label)) return 1.0;
  if (auto m = current_monitor(label)) return m->scale_factor;
  if (auto m = primary_monitor()) return m->scale_factor;
  return 1.0;
}

Result<void> HeadlessShell::toggle_maximize(std::string_view label) {
  return with_window(label, [](WindowInfo& w) {
    // A window that is not resizable stays as it is, and the call still succeeds. Only the flag
    // flips; size and position are kept.
    if (w.config.resizable) w.maximized = !w.maximized;
  });
}

PhysicalPosition HeadlessShell::cursor_position() const {
  return {};
}

std::optional<Monitor> HeadlessShell::primary_monitor() const {
  // The first monitor in the options counts as the primary one.
  if (options_.monitors.empty()) return std::nullopt;
  return options_.monitors.front();
}

std::optional<Monitor> HeadlessShell::current_monitor(std::string_view label) const {
  PhysicalPosition pos;
  {
    std::lock_guard lock(mutex_);
    const Window* w = find(label);
    if (w == nullptr) return std::nullopt;
    pos = w->info.position;
  }
  for (const auto& m : options_.monitors) {
    const auto& a = m.area;
    // The top left corner alone decides, not the larger overlap. Right and lower edges are
    // exclusive: a monitor at x 0 with width 1920 covers 0 to 1919, and 1920 belongs to its
    // neighbour. The sum is taken in 64 bits because it may not fit into 32.
    if (pos.x >= a.x && pos.y >= a.y && pos.x < a.x + static_cast<std::int64_t>(a.width) &&
        pos.y < a.y + static_cast<std::int64_t>(a.height)) {
      return m;
    }
  }
  return std::nullopt;
}

std::vector<Monitor> HeadlessShell::available_monitors() const {
  return options_.monitors;
}

void HeadlessShell::add_window_event_handler(WindowEventHandler handler) {
  std::lock_guard lock(mutex_);
  window_handlers_.push_back(std::move(handler));
}

// The handlers are called first, in the order they were added. A close request that none of them
// prevented then removes the window, announces Destroyed and, if it was the last window, ends the
// program with code 0.
void HeadlessShell::dispatch_window_event(const std::string& label, WindowEvent event) {
  deliver([this, label, event] {
    std::vector<WindowEventHandler> handlers;
    {
      std::lock_guard lock(mutex_);
      // A copy, so a handler can add another one without disturbing this loop. The added one sees
      // neither this event nor the Destroyed that may follow from it.
      handlers = window_handlers_;
    }
    for (auto& handler : handlers) panic::run_guarded("window event handler", [&] { handler(label, event); });
    // Asked only after the last handler has run, so one that prevents the close does not keep the
    // others from seeing the request.
    if (event.kind != WindowEvent::Kind::CloseRequested || event.close_prevented()) return;
    bool none_left = false;
    {
      std::lock_guard lock(mutex_);
      // Removed before Destroyed is announced: handlers of that event no longer find the window
      // under its label.
      windows_.erase(label);
      window_order_.erase(std::remove(window_order_.begin(), window_order_.end(), label),
                          window_order_.end());
      none_left = windows_.empty();
    }
    WindowEvent destroyed;
    destroyed.kind = WindowEvent::Kind::Destroyed;
    for (auto& handler : handlers)
      panic::run_guarded("window event handler", [&] { handler(label, destroyed); });
    if (none_left) exit(0);
  });
}

void HeadlessShell::user_close(std::string_view label) {
  if (!has_window(label)) return;
  WindowEvent event;
  event.kind = WindowEvent::Kind::CloseRequested;
  dispatch_window_event(std::string(label), event);
}

void HeadlessShell::user_move(std::string_view label, PhysicalPosition position) {
  (void)set_position(label, position);
}

void HeadlessShell::user_minimize(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (Window* w = find(label)) {
    w->info.minimized = true;
    w->info.focused = false;
  }
}

// ---- events

void HeadlessShell::emit(std::string_view event, const json::OrderedJson& payload) {
  const EventMessage message{std::string(event), payload};
  // Goes to the hub directly from the calling thread, not through the loop, and works on a copy of
  // the labels so that mutex_ is not held meanwhile.
  for (const auto& label : window_labels()) hub_.publish(label, message);
}

Result<void> HeadlessShell::emit_to(std::string_view label, std::string_view event,
                                    const json::OrderedJson& payload) {
  // Only an unknown window is an error. A window with no page connected succeeds, and the event
  // reaches nobody.
  if (!has_window(label)) return Err{not_found(label)};
  hub_.publish(std::string(label), {std::string(event), payload});
  return {};
}

// ---- tray

Result<void> HeadlessShell::set_tray(TrayIcon icon) {
  std::lock_guard lock(mutex_);
  // A failure set by fail_tray_with() leaves an earlier tray in place. A new tray replaces the old
  // one and starts with its menu closed.
  if (tray_failure_) return Err{*tray_failure_};
  tray_ = TrayState{std::move(icon), false};
  return {};
}

void HeadlessShell::fail_tray_with(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  tray_failure_ = std::move(error);
}

std::optional<HeadlessShell::TrayState> HeadlessShell::tray() const {
  std::lock_guard lock(mutex_);
  return tray_;
}

void HeadlessShell::tray_icon_event(const TrayIconEvent& event) {
  deliver([this, event] {
    std::function<void(const TrayIconEvent&)> handler;
    {
      std::lock_guard lock(mutex_);
      // The tray is looked up when the event is delivered, not when it was sent, so a queued event
      // goes to the tray then in place.
      if (!tray_) return;
      // Only the release of the button opens the menu, so a press and release open it once. The
      // handler below is called for other events as well.
      const bool opens_menu =
          event.kind == TrayIconEvent::Kind::Click && event.state == TrayIconEvent::ButtonState::Up &&
          (event.button == TrayIconEvent::Button::Right ||
           (event.button == TrayIconEvent::Button::Left && tray_->icon.show_menu_on_left_click));
      if (opens_menu) tray_->menu_open = true;
      handler = tray_->icon.on_icon_event;
    }
    if (handler) handler(event);
  });
}

void HeadlessShell::tray_menu_choose(const std::string& item_id) {
  deliver([this, item_id] {
    std::function<void(const std::string&)> handler;
    {
      std::lock_guard lock(mutex_);
      if (!tray_) return;
      tray_->menu_open = false;
      // Copied out so that it can be called without the lock, even if it replaces the tray.
      handler = tray_->icon.on_menu_event;
    }
    if (handler) handler(item_id);
  });
}

// ---- exit, plug-ins

void HeadlessShell::exit(int code) {
  {
    std::lock_guard lock(mutex_);
    // The first code stays: exit(3) followed by exit(0) ends with 3. A task already running is
    // finished before the loop notices.
    if (!exit_code_) exit_code_ = code;
  }
  changed_.notify_all();
}

void HeadlessShell::restart() {
  {
    std::lock_guard lock(mutex_);
    // Set before exit() wakes the loop, which could otherwise end without seeing it. If an exit
    // code was already set, that code is kept and the restart still happens, provided run() has
    // not yet read the flag.
    restart_ = true;
  }
  exit(0);
}

std::optional<int> HeadlessShell::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

Result<SingleInstanceOutcome> HeadlessShell::register_single_instance(SecondInstanceHandler handler) {
  auto outcome = acquire_single_instance(options_, *this, std::move(handler), single_instance_);
  // Noted for a handed-over start too, since that is also a success; only a failed attempt is left
  // out.
  if (outcome.ok()) note_plugin("single-instance");
  return outcome;
}

std::string HeadlessShell::window_url(std::string_view label) const {
  return page_url(bridge_.get(), options_, label);
}

// ---- shared with the desktop shells

std::unique_ptr<IpcBridge> make_page_bridge(const HeadlessShellOptions& options, EventHub& hub, Shell& shell,
                                            std::function<void(Invocation)> route) {
  // The callbacks below hold `shell` by reference, so the bridge must not outlive it.
  BridgeOptions bridge_options;
  bridge_options.port = options.port;
  for (const auto& w : options.config.windows) {
    // A label configured twice is listed once, matching create_windows(), which makes one window
    // of it.
    if (std::find(bridge_options.window_labels.begin(), bridge_options.window_labels.end(), w.label) ==
        bridge_options.window_labels.end()) {
      bridge_options.window_labels.push_back(w.label);
    }
  }
  bridge_options.assets = options.assets;
  bridge_options.csp = options.config.csp;
  bridge_options.page_addresses = options.page_addresses;
  return std::make_unique<IpcBridge>(
      bridge_options, hub,
      [&shell, route = std::move(route)](Invocation invocation) {
        // Shared because std::function needs a copyable task, and so that the call is still at
        // hand here when post() refuses it. The page then gets a rejection instead of waiting for
        // a reply.
        auto call = std::make_shared<Invocation>(std::move(invocation));
        if (!shell.post([route, call] { route(std::move(*call)); })) {
          call->reply.reject("the application is shutting down");
        }
      },
      [&shell](const std::string& event, const json::OrderedJson& payload) { shell.emit(event, payload); });
}

std::string page_url(const IpcBridge* bridge, const HeadlessShellOptions& options, std::string_view label) {
  // There is no bridge when the options turn IPC off or run() has not created it yet; the address
  // is empty then.
  if (bridge == nullptr) return {};
  if (options.use_dev_server && kDevBuild)
    return bridge->dev_window_url(options.config.dev_url, std::string(label));
  return bridge->window_url(std::string(label));
}

void relaunch_program(const HeadlessShellOptions& options) {
  // A hook in the options takes the place of starting a process. With neither a hook nor process
  // arguments, nothing is started.
  if (options.relaunch) {
    options.relaunch();
  } else if (!options.process_args.empty()) {
    // The single instance went with the shell's services, so the new process takes it over.
    if (auto started = relaunch_self(options.process_args); !started.ok())
      log::get("app_lib::shell")->error("restart failed: {}", started.error());
  }
}

Result<SingleInstanceOutcome> acquire_single_instance(const HeadlessShellOptions& options, Shell& shell,
                                                      Shell::SecondInstanceHandler handler,
                                                      std::unique_ptr<SingleInstance>& held) {
  SingleInstance::Options o{options.config.identifier, options.runtime_dir, options.process_args,
                            options.working_dir};
  auto acquired = SingleInstance::acquire(
      o, [&shell, handler](const std::vector<std::string>& args, const std::string& cwd) {
        // Posted instead of called directly, so the handler runs on the main loop's thread.
        shell.post([handler, args, cwd] { handler(args, cwd); });
      });
  if (!acquired.ok()) return Err{acquired.error()};
  // Success with an empty pointer means that another instance has taken over this start; `held` is
  // left untouched. Only the primary instance fills it, and stop_services() gives it up again.
  if (!acquired.value()) return SingleInstanceOutcome::HandedOver;
  held = std::move(acquired).value();
  return SingleInstanceOutcome::Primary;
}

}  // namespace vellorand::shell
