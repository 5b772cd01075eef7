// The simulated Windows desktop: an in-memory stand-in for user32's windows and focus, edit controls and
// their messages, SendInput, the clipboard, the low-level hooks, UI Automation and process creation.
// Program code runs on it unchanged through the platform interfaces; tests script it (make windows, give
// one the focus, type into a control, hold the clipboard, hold a modifier) and look at what a user would
// see (which text landed in which control, what the clipboard holds, which keys were sent).
//
// It plays the faults that matter: a foreground policy that refuses focus, windows that vanish or hang,
// an elevated window that silently drops input, a target that reads the clipboard late or answers Ctrl+C
// late or never, keys the user
// still holds when the paste shortcut arrives, a clipboard held by another program or holding only an
// image, forced failures of single calls.
//
// Thread-safe: one mutex guards all state; the hook handler and process handlers run without it.
// Time comes from the injected clock, so "held for 10 ms" and "reads the clipboard 300 ms late" follow a
// test's fake clock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "platform/clipboard.h"
#include "platform/keyboard_hook.h"
#include "platform/keyboard_input.h"
#include "platform/process_runner.h"
#include "platform/ui_automation.h"
#include "platform/window_messages.h"
#include "platform/window_system.h"

namespace vellorand::platform::sim {

using SteadyTime = Clock::SteadyTime;

struct WindowSpec {
  std::string class_name = "SimWindow";
  std::string title;
  ProcessId process_id = 0;  // 0: a process of its own
  std::string image_path;    // full image path, e.g. "C:\\Windows\\System32\\notepad.exe"; empty: unreadable
  bool elevated = false;     // higher integrity level: SendInput to it is dropped silently, WM_PASTE refused
};

struct ControlSpec {
  std::string class_name = "Edit";
  std::string text;
};

// What reached a window through a paste (shortcut or WM_PASTE), in order.
struct PasteRecord {
  enum class Via { CtrlV, ShiftInsert, WmPaste };
  WindowHandle window = 0;  // the control (or window) that took the paste
  std::string text;         // the clipboard text it read; empty when the clipboard had no text
  Via via = Via::CtrlV;
};

// One SendInput event and what became of it.
struct KeyLogEntry {
  KeyInput input;
  WindowHandle foreground = 0;  // the window in front when it arrived
  bool dropped = false;         // blocked (elevated window, refused by a scripted limit)
};

enum class ClipboardCall { Open, Close, Empty, SetData, GetData, RegisterFormat };
enum class ComMode { Multithreaded, AlreadySta, Unavailable };

// A UI Automation element that a test attaches to a window.
struct UiaSpec {
  std::optional<std::string> name, automation_id, class_name, framework_id, localized_control_type, help_text;
  bool has_keyboard_focus = false, is_enabled = true, is_keyboard_focusable = true;
  Rect bounding_rectangle;
  std::optional<std::optional<std::string>> value;    // outer none: no value pattern
  std::optional<std::string> document;                // text pattern over this text; none: no text pattern
  std::vector<std::pair<size_t, size_t>> selections;  // in UTF-16 units of the document
  bool properties_fail = false;                       // every property read (names, flags, rectangle) fails
};

enum class SelectionMessage { GetSel, ExGetSel };  // EM_GETSEL, EM_EXGETSEL

class SimDesktop final : public WindowSystem,
                         public WindowMessages,
                         public KeyboardInput,
                         public KeyboardHook,
                         public UiAutomation,
                         public ProcessRunner {
 public:
  // The clock must outlive the desktop.
  explicit SimDesktop(Clock& clock = system_clock());
  ~SimDesktop() override;

  // ---- Scripting: windows, focus, controls -------------------------------------------------------------
  // A top-level window on a GUI thread of its own. Not in front until focus_window() or SetForegroundWindow.
  WindowHandle create_window(const WindowSpec& spec);
  // A child control of a top-level window (same thread and process). The first one becomes the focused
  // control of its window.
  WindowHandle add_control(WindowHandle parent, const ControlSpec& spec);
  // The user brings a window to the front (restoring it when minimised).
  void focus_window(WindowHandle window);
  void minimize(WindowHandle window);
  // The window closes; its handle names nothing from now on.
  void destroy(WindowHandle window);
  // The next `times` SetForegroundWindow calls for this window fail (the foreground lock at work).
  void refuse_focus(WindowHandle window, int times);
  // A hung window: messages to it time out.
  void set_hung(WindowHandle window, bool hung);
  // A busy application, slow to take its focus back: each time it comes to the front, until its thread has
  // answered a message sent to one of its windows, GetGUIThreadInfo reports the window itself as the focus
  // window and no caret (where Windows' own handling of the activation puts the focus); then the control
  // it had focused has it again.
  void set_slow_activation(WindowHandle window, bool slow);
  // The control reads the clipboard this long after a paste shortcut arrives (a slow application).
  void set_paste_read_delay(WindowHandle control, std::chrono::milliseconds delay);
  // The control takes this long over each WM_PASTE (a busy remote-desktop client): a sender whose time-out
  // is shorter gives up with ERROR_TIMEOUT, and the paste lands all the same when the control gets to it.
  void set_paste_message_time(WindowHandle control, std::chrono::milliseconds time);
  // The control copies its selection this long after a Ctrl+C arrives (a busy application); none: it never
  // answers Ctrl+C. By default it copies at once.
  void set_copy_delay(WindowHandle control, std::optional<std::chrono::milliseconds> delay);
  // Text and selection of a control (positions in UTF-16 units; the caret is a collapsed selection). The
  // selection messages report them as the control's class counts: RichEdit 2.0 and later take a CR LF as
  // one position.
  void set_text(WindowHandle control, std::string_view text);
  void set_selection(WindowHandle control, size_t start, size_t end);
  // What GetGUIThreadInfo answers for the window's GUI thread from now on (focus, caret, menu owner,
  // move-size windows as a test sets them); none: the call fails. Without it the thread in front reports
  // its window's focused control, and an edit control also as the caret window; a thread not in front
  // reports no window at all.
  void script_gui_thread(WindowHandle top, std::optional<GuiThreadInfo> info);
  // The control's own answer to a selection message, in place of its selection: a range as the control
  // reports it (RichEdit counts a CR LF as one position), or none: the message is not sent. By default
  // EM_GETSEL reports the selection, and EM_EXGETSEL too for a RichEdit class, while a plain Edit control
  // ignores EM_EXGETSEL and leaves the CHARRANGE at (0, 0).
  void answer_selection(WindowHandle control, SelectionMessage message,
                        std::optional<std::pair<int64_t, int64_t>> range);

  // ---- Inspection ---------------------------------------------------------------------------------------
  std::string text_of(WindowHandle control);
  std::pair<size_t, size_t> selection_of(WindowHandle control);
  std::vector<PasteRecord> pastes();
  std::vector<KeyLogEntry> key_log();
  // The shortcuts the foreground application saw as key-downs with modifiers, e.g. "ctrl+v", "ctrl+alt+v".
  std::vector<std::string> shortcuts_seen();
  // Scan codes the system sees as down (user-held and injected).
  std::set<uint16_t> keys_down();
  int set_foreground_calls(WindowHandle window);
  std::vector<ShowCommand> show_window_calls(WindowHandle window);
  // Late clipboard reads not yet done (due ones are done at the start of every call into the desktop).
  size_t pending_reads();
  // Called for each paste as it lands, with the record pastes() lists and the title of the top-level
  // window that took it. Runs with the desktop's lock held: it must not call into the desktop.
  using PasteObserver = std::function<void(const PasteRecord& paste, std::string_view window_title)>;
  void on_paste(PasteObserver observer);

  // ---- Scripting: the user's keyboard and mouse ---------------------------------------------------------
  // Physical keys (scan code, extended keys with 0x80 set as in keyboard_simulator.h).
  void user_key_down(uint16_t scan_code);
  void user_key_up(uint16_t scan_code);
  // A key or mouse event as the low-level hooks see it.
  void user_hook_event(const InputEvent& event);

  // ---- Scripting: input failures ------------------------------------------------------------------------
  // The next open() fails with this error.
  void fail_input_open(uint32_t error_code);
  // After `events` more events, SendInput inserts nothing further (partly refused input).
  void limit_input(size_t events);
  // After `events` more events, the next `count` are refused; later ones pass again.
  void refuse_input(size_t events, size_t count);

  // ---- Scripting and inspection: the clipboard ----------------------------------------------------------
  void user_copy_text(std::string_view text);  // another program puts text on the clipboard
  void user_copy_image();                      // another program puts a bitmap (only) on the clipboard
  void hold_clipboard_for(std::chrono::milliseconds duration);  // another program keeps it open
  void hold_clipboard(bool held);                               // ... until released
  // The next `times` calls of that kind fail with the error.
  void fail_clipboard(ClipboardCall call, uint32_t error_code, int times = 1);
  // The next SetClipboardData of this format fails with the error.
  void fail_set_data_of(uint32_t format, uint32_t error_code);
  // CF_UNICODETEXT up to its first zero unit; none without that format.
  std::optional<std::string> clipboard_text();
  std::optional<std::string> clipboard_format_data(uint32_t format);
  std::optional<uint32_t> registered_format(std::string_view name);
  int clipboard_open_calls();
  bool clipboard_is_open();

  // ---- Scripting: hooks, UI Automation, processes --------------------------------------------------------
  void fail_hook_install(HookFailure failure);
  // Ends a running run() (the message loop returns).
  void stop_hook();
  // Waits until every queued hook event has been handled.
  void wait_hook_idle();
  bool hook_running();

  void set_com_mode(ComMode mode);
  void fail_uia_client(bool fail);
  void set_uia(WindowHandle window, UiaSpec spec);
  // CoInitializeEx calls that asked for an uninitialisation (S_OK / S_FALSE), and CoUninitialize calls.
  int com_initializations();
  int com_uninitializations();
  // UI Automation objects (client, elements) still alive at the latest CoUninitialize; 0 when none.
  int uia_objects_alive_at_uninitialize();

  using ProcessHandler = std::function<OsResult<ProcessOutput>(const ProcessRequest&)>;
  // Answers every later run(); called without the desktop's lock. Without a handler a start fails with
  // ERROR_FILE_NOT_FOUND, as on a machine without the program.
  void on_process(ProcessHandler handler);
  // Later runs start a process that never ends: run() returns kErrorTimeout once the request's time limit
  // has passed on the clock (the runner ended the process), and without a limit waits until this is
  // switched off again.
  void never_end_processes(bool never);
  std::vector<ProcessRequest> processes();

  // ---- WindowSystem ---------------------------------------------------------------------------------------
  WindowHandle foreground_window() override;
  bool set_foreground_window(WindowHandle window) override;
  bool bring_window_to_top(WindowHandle window) override;
  bool is_iconic(WindowHandle window) override;
  bool show_window(WindowHandle window, ShowCommand command) override;
  WindowThreadProcess window_thread_process_id(WindowHandle window) override;
  std::optional<GuiThreadInfo> gui_thread_info(ThreadId thread) override;
  std::string class_name(WindowHandle window) override;
  std::string window_text(WindowHandle window) override;
  std::optional<std::string> process_image_path(ProcessId process) override;
  uint64_t keyboard_layout() override;

  // ---- WindowMessages -------------------------------------------------------------------------------------
  MessageReply get_text_length(WindowHandle window, std::chrono::milliseconds timeout) override;
  TextReply get_text(WindowHandle window, size_t buffer_units, std::chrono::milliseconds timeout) override;
  SelectionReply get_sel(WindowHandle window, std::chrono::milliseconds timeout) override;
  SelectionReply ex_get_sel(WindowHandle window, std::chrono::milliseconds timeout) override;
  MessageReply paste(WindowHandle window, std::chrono::milliseconds timeout) override;

  // ---- KeyboardInput --------------------------------------------------------------------------------------
  OsStatus open() override;
  SendInputResult send_input(std::span<const KeyInput> events) override;
  // The simulated desktop has one layout, US QWERTY.
  uint16_t letter_scan_code(char, WindowHandle, uint16_t qwerty_scan_code) override {
    return qwerty_scan_code;
  }
  bool modifier_held() override;

  // ---- Clipboard (served through clipboard(): its open() is not KeyboardInput's)
  // ---------------------------
  OsStatus open_clipboard();
  OsStatus close_clipboard();
  OsStatus empty_clipboard();
  OsStatus set_clipboard_data(uint32_t format, std::string bytes);
  bool is_clipboard_format_available(uint32_t format);
  std::optional<std::string> get_clipboard_data(uint32_t format);
  OsResult<uint32_t> register_clipboard_format(std::string_view name);
  uint32_t clipboard_sequence_number();

  // ---- KeyboardHook ---------------------------------------------------------------------------------------
  HookRunOutcome run(Handler handler) override;
  void stop() override;

  // ---- UiAutomation ---------------------------------------------------------------------------------------
  ComInit init_com_multithreaded() override;
  void uninitialize_com() override;
  std::unique_ptr<UiaClient> create_client() override;

  // ---- ProcessRunner --------------------------------------------------------------------------------------
  OsResult<ProcessOutput> run(const ProcessRequest& request) override;

  // The clipboard facility of this desktop.
  Clipboard& clipboard() { return clipboard_view_; }

 private:
  struct Window {
    WindowHandle handle = 0;
    WindowHandle parent = 0;  // 0 for a top-level window
    ThreadId thread = 0;
    ProcessId process = 0;
    std::string class_name;
    std::u16string title;
    std::u16string text;  // an edit control's content
    size_t sel_start = 0, sel_end = 0;
    WindowHandle focused_control = 0;  // top-level windows
    bool minimized = false, hung = false, visible = true;
    bool slow_activation = false, activating = false;  // top-level windows
    int refusals = 0;
    int set_foreground_calls = 0;
    std::vector<ShowCommand> show_calls;
    std::chrono::milliseconds paste_read_delay{0};
    std::chrono::milliseconds paste_message_time{0};
    std::optional<std::chrono::milliseconds> copy_delay = std::chrono::milliseconds(0);
    std::optional<UiaSpec> uia;
    std::optional<std::optional<GuiThreadInfo>> gui_answer;
    std::map<SelectionMessage, std::optional<std::pair<int64_t, int64_t>>> selection_answers;
  };
  struct Process {
    std::string image_path;
    bool elevated = false;
  };
  struct PendingRead {
    SteadyTime due;
    WindowHandle control;
    PasteRecord::Via via;
  };
  struct PendingCopy {
    SteadyTime due;
    WindowHandle control;
  };
  struct ClipboardFailure {
    uint32_t code;
    int times;
  };
  // The Clipboard view: open() here is OpenClipboard, apart from KeyboardInput::open().
  class ClipboardView final : public Clipboard {
   public:
    explicit ClipboardView(SimDesktop& desktop) : d_(desktop) {}
    OsStatus open() override { return d_.open_clipboard(); }
    OsStatus close() override { return d_.close_clipboard(); }
    OsStatus empty() override { return d_.empty_clipboard(); }
    OsStatus set_data(uint32_t format, std::string bytes) override {
      return d_.set_clipboard_data(format, std::move(bytes));
    }
    bool is_format_available(uint32_t format) override { return d_.is_clipboard_format_available(format); }
    std::optional<std::string> get_data(uint32_t format) override { return d_.get_clipboard_data(format); }
    OsResult<uint32_t> register_format(std::string_view name) override {
      return d_.register_clipboard_format(name);
    }
    uint32_t sequence_number() override { return d_.clipboard_sequence_number(); }

   private:
    SimDesktop& d_;
  };
  friend class SimUiaClient;

  // All helpers below expect mutex_ held.
  Window* find(WindowHandle handle);
  Window* find_top(WindowHandle handle);  // the window itself when top-level, else its parent
  bool exists(WindowHandle handle) { return find(handle) != nullptr; }
  bool is_elevated(const Window& window);
  bool is_edit(const Window& window) const;
  bool is_rich_edit(const Window& window) const;
  // A position in UTF-16 units of the control's text as the control reports it.
  size_t reported_position(const Window& control, size_t units) const;
  WindowHandle focus_target();             // the control of the foreground window that receives keys
  void bring_forward_locked(Window& top);  // top becomes the foreground window
  // True, with the reply's error code, when a message cannot reach the window (gone or hung); otherwise its
  // thread answers it, and so has finished activating.
  template <class Reply>
  bool undeliverable_locked(Window* window, Reply& reply);
  void process_due_locked(SteadyTime now);
  void deliver_paste_locked(WindowHandle target, PasteRecord::Via via);
  // A paste the control reads later, kept in the order reads fall due.
  void schedule_paste_locked(SteadyTime due, WindowHandle target, PasteRecord::Via via);
  void copy_selection_locked(Window& control);
  void on_key_down_locked(const KeyInput& input, WindowHandle foreground);
  void insert_text_locked(Window& control, std::u16string_view text);
  std::optional<std::u16string> clipboard_unicode_locked() const;
  void set_clipboard_unicode_locked(std::u16string_view text);
  std::optional<OsError> take_clipboard_failure_locked(ClipboardCall call);
  bool clipboard_held_locked(SteadyTime now) const;
  void queue_hook_event_locked(const InputEvent& event);
  std::optional<UiaSpec> uia_spec_locked(WindowHandle handle);
  SelectionReply selection_reply(WindowHandle window, SelectionMessage message);

  Clock& clock_;
  ClipboardView clipboard_view_{*this};

  std::mutex mutex_;
  // ---- guarded by mutex_ ----
  int64_t next_handle_ = 0x10010;
  ThreadId next_thread_ = 1000;
  ProcessId next_process_ = 4000;
  std::map<WindowHandle, Window> windows_;
  std::map<ProcessId, Process> processes_;
  WindowHandle foreground_ = 0;
  std::vector<PasteRecord> pastes_;
  PasteObserver paste_observer_;
  std::vector<KeyLogEntry> key_log_;
  std::vector<std::string> shortcuts_;
  std::set<uint16_t> keys_down_;
  std::deque<PendingRead> pending_reads_;
  std::vector<PendingCopy> pending_copies_;
  std::optional<uint32_t> input_open_failure_;
  std::optional<size_t> input_budget_;  // events that pass before refusals start
  size_t input_refusals_ = 0;           // events refused once the budget is spent (SIZE_MAX: all)

  std::map<uint32_t, std::string> clipboard_formats_;
  uint32_t clipboard_sequence_ = 1;
  bool clipboard_open_ = false;
  bool clipboard_held_ = false;
  std::optional<SteadyTime> clipboard_held_until_;
  int clipboard_open_calls_ = 0;
  std::map<std::string, uint32_t> registered_formats_;
  uint32_t next_format_ = 0xC000;
  std::map<ClipboardCall, ClipboardFailure> clipboard_failures_;
  std::map<uint32_t, uint32_t> set_data_failures_;  // format -> error, one call each

  std::optional<HookFailure> hook_failure_;
  bool hook_running_ = false;
  bool hook_stop_ = false;
  bool hook_busy_ = false;
  std::deque<InputEvent> hook_queue_;
  std::condition_variable hook_cv_;

  ComMode com_mode_ = ComMode::Multithreaded;
  bool uia_client_fails_ = false;
  int com_initializations_ = 0;
  int com_uninitializations_ = 0;
  int uia_alive_at_uninitialize_ = 0;
  // Client and element objects alive; shared with them, as they may outlive a call.
  std::shared_ptr<std::atomic<int>> uia_alive_ = std::make_shared<std::atomic<int>>(0);

  ProcessHandler process_handler_;
  bool never_end_processes_ = false;
  std::vector<ProcessRequest> process_log_;
};

}  // namespace vellorand::platform::sim
