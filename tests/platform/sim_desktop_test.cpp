/*
 * Pins down how the simulated desktop behaves: windows and focus, messages to controls, keyboard
 * input and pastes, the clipboard, the input hook, child processes and UI Automation. A test
 * builds windows and scripts failures on a SimDesktop, acts on it directly or through a
 * KeyboardSimulator, then reads back the state and the calls it recorded. Where delays matter, a
 * FakeClock is handed to the desktop, so time passes without real waiting.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/clock.h"
#include "platform/keyboard_simulator.h"
#include "platform/sim/desktop.h"
#include "platform/sim/keys.h"
#include "platform/text_encoding.h"

namespace vellorand::platform {
namespace {

using namespace std::chrono_literals;
using sim::SimDesktop;

// Handles of a top-level window and of the edit control inside it. Focus and minimise calls take
// the window; text, selection and message calls take the edit.
struct Notepad {
  WindowHandle window;
  WindowHandle edit;
};

// Creates the window but does not bring it to the front, so a test that sends keys must call
// focus_window first.
Notepad open_notepad(SimDesktop& desktop, std::string text = "", bool elevated = false) {
  sim::WindowSpec spec;
  spec.class_name = "Notepad";
  spec.title = "notes.txt - Notepad";
  spec.image_path = "C:\\Windows\\System32\\notepad.exe";
  spec.elevated = elevated;
  auto window = desktop.create_window(spec);
  sim::ControlSpec control;
  control.text = std::move(text);
  auto edit = desktop.add_control(window, control);
  return {window, edit};
}

// The assertions here return from this helper only; a failed one marks the test as failed but the
// caller carries on. The simulator is gone when the helper returns, with Ctrl already released.
void press_ctrl_v(SimDesktop& desktop) {
  auto keys = KeyboardSimulator::create(desktop);
  ASSERT_TRUE(keys);
  ASSERT_TRUE(keys.value()->press(scan::kControl));
  ASSERT_TRUE(keys.value()->click(scan::kV));
  ASSERT_TRUE(keys.value()->release(scan::kControl));
}

TEST(SimDesktopWindows, DescribesWindowsTheirThreadsAndProcesses) {
  SimDesktop desktop;
  auto pad = open_notepad(desktop);
  const auto ids = desktop.window_thread_process_id(pad.window);
  EXPECT_NE(ids.thread_id, 0u);
  EXPECT_EQ(desktop.window_thread_process_id(pad.edit).process_id, ids.process_id);
  EXPECT_EQ(desktop.class_name(pad.window), "Notepad");
  EXPECT_EQ(desktop.window_text(pad.window), "notes.txt - Notepad");
  EXPECT_EQ(desktop.process_image_path(ids.process_id), "C:\\Windows\\System32\\notepad.exe");

  // As on Windows, a thread has a focus window and a caret only while it is in front.
  auto other = desktop.create_window(sim::WindowSpec{});
  // Bringing another window forward puts Notepad behind: its thread can still be queried, but
  // reports neither focus nor caret.
  desktop.focus_window(other);
  const auto behind = desktop.gui_thread_info(ids.thread_id);
  ASSERT_TRUE(behind);
  EXPECT_EQ(behind->focus, 0u);
  EXPECT_EQ(behind->caret, 0u);
  desktop.focus_window(pad.window);
  const auto info = desktop.gui_thread_info(ids.thread_id);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->active, pad.window);
  EXPECT_EQ(info->focus, pad.edit);
  EXPECT_EQ(info->caret, pad.edit);
  EXPECT_FALSE(desktop.gui_thread_info(999999));

  // Destroying the only window takes its control and its process along, so all three lookups must
  // come back empty.
  desktop.destroy(pad.window);
  EXPECT_EQ(desktop.window_thread_process_id(pad.window).thread_id, 0u);
  EXPECT_EQ(desktop.window_thread_process_id(pad.edit).thread_id, 0u);
  EXPECT_FALSE(desktop.process_image_path(ids.process_id));
}

TEST(SimDesktopWindows, ForegroundPolicyRefusesAsScripted) {
  SimDesktop desktop;
  auto pad = open_notepad(desktop);
  auto other = desktop.create_window(sim::WindowSpec{});
  desktop.focus_window(other);
  // Scripts exactly two refusals. The third attempt succeeds, and the call count of 3 shows that
  // refused attempts are counted too.
  desktop.refuse_focus(pad.window, 2);
  EXPECT_FALSE(desktop.set_foreground_window(pad.window));
  EXPECT_FALSE(desktop.set_foreground_window(pad.window));
  EXPECT_EQ(desktop.foreground_window(), other);
  EXPECT_TRUE(desktop.set_foreground_window(pad.window));
  EXPECT_EQ(desktop.foreground_window(), pad.window);
  EXPECT_EQ(desktop.set_foreground_calls(pad.window), 3);
  EXPECT_FALSE(desktop.set_foreground_window(0x7777));
}

TEST(SimDesktopWindows, MinimisedWindowLeavesTheFrontUntilRestored) {
  SimDesktop desktop;
  auto pad = open_notepad(desktop);
  desktop.focus_window(pad.window);
  // No other window exists to take over, so the foreground becomes 0.
  desktop.minimize(pad.window);
  EXPECT_TRUE(desktop.is_iconic(pad.window));
  EXPECT_EQ(desktop.foreground_window(), 0);
  desktop.show_window(pad.window, ShowCommand::Restore);
  EXPECT_FALSE(desktop.is_iconic(pad.window));
  EXPECT_EQ(desktop.show_window_calls(pad.window), std::vector<ShowCommand>{ShowCommand::Restore});
}

TEST(SimDesktopMessages, ReadsEditControlsAndFailsLikeSendMessageTimeout) {
  SimDesktop desktop;
  auto pad = open_notepad(desktop, "hello world");
  // The end of a selection is exclusive: 6 to 11 covers the five characters of "world".
  desktop.set_selection(pad.edit, 6, 11);
  EXPECT_EQ(desktop.get_text_length(pad.edit, 150ms).result, 11);
  // The size includes the terminating NUL: 11 characters need 12.
  const auto full = desktop.get_text(pad.edit, 12, 150ms);
  EXPECT_TRUE(full.sent);
  EXPECT_EQ(full.text, "hello world");
  EXPECT_EQ(desktop.get_text(pad.edit, 6, 150ms).text, "hello");  // buffer of 6 holds 5 units and the NUL
  const auto sel = desktop.get_sel(pad.edit, 150ms);
  EXPECT_EQ(sel.start, 6);
  EXPECT_EQ(sel.end, 11);
  // A plain Edit control does not handle the RichEdit message: the CHARRANGE stays (0, 0).
  const auto ex = desktop.ex_get_sel(pad.edit, 150ms);
  EXPECT_TRUE(ex.sent);
  EXPECT_EQ(ex.start, 0);
  EXPECT_EQ(ex.end, 0);

  // A hung control and a destroyed one both leave sent false, so callers have to tell them apart
  // by the error code.
  desktop.set_hung(pad.edit, true);
  const auto hung = desktop.get_text_length(pad.edit, 150ms);
  EXPECT_FALSE(hung.sent);
  EXPECT_EQ(hung.error_code, kErrorTimeout);

  desktop.destroy(pad.window);
  const auto gone = desktop.paste(pad.edit, 1500ms);
  EXPECT_FALSE(gone.sent);
  EXPECT_EQ(gone.error_code, kErrorInvalidWindowHandle);
}

TEST(SimDesktopInput, PasteShortcutsPutTheClipboardIntoTheFocusedControl) {
  SimDesktop desktop;
  auto pad = open_notepad(desktop, "Dear ");
  desktop.focus_window(pad.window);
  desktop.user_copy_text("Sir");
  // No selection was set, so the paste goes in at the end of the existing text.
  press_ctrl_v(desktop);
  EXPECT_EQ(desktop.text_of(pad.edit), "Dear Sir");

  desktop.user_copy_text(", hello");
  {
    auto keys = KeyboardSimulator::create(desktop);
    ASSERT_TRUE(keys.value()->press(scan::kShift));
    ASSERT_TRUE(keys.value()->click(scan::kInsert));
    ASSERT_TRUE(keys.value()->release(scan::kShift));
  }
  EXPECT_EQ(desktop.text_of(pad.edit), "Dear Sir, hello");
  ASSERT_EQ(desktop.pastes().size(), 2u);
  EXPECT_EQ(desktop.pastes()[1].via, sim::PasteRecord::Via::ShiftInsert);
}

TEST(SimDesktopInput, AModifierTheUserStillHoldsTurnsCtrlVIntoAnotherShortcut) {
  SimDesktop desktop;
  auto pad = open_notepad(desktop);
  desktop.focus_window(pad.window);
  desktop.user_copy_text("text");
  // Alt is never released, so it is still down when the injected Ctrl+V arrives. The desktop
  // combines keys held by the user with injected ones and sees ctrl+alt+v, which pastes nothing.
  desktop.user_key_down(sim::sc::kAlt);
  press_ctrl_v(desktop);
  EXPECT_EQ(desktop.text_of(pad.edit), "");
  EXPECT_EQ(desktop.shortcuts_seen(), std::vector<std::string>{"ctrl+alt+v"});
}

TEST(SimDesktopInput, AnElevatedWindowDropsInputSilently) {
  SimDesktop desktop;
  auto pad = open_notepad(desktop, "", /*elevated=*/true);
  desktop.focus_window(pad.window);
  desktop.user_copy_text("text");
  press_ctrl_v(desktop);  // every send reports success
  EXPECT_EQ(desktop.text_of(pad.edit), "");
  // Dropped keys are still logged, which is the only trace of them, since the sends themselves
  // succeed.
  for (const auto& entry : desktop.key_log()) EXPECT_TRUE(entry.dropped);
  EXPECT_EQ(desktop.paste(pad.edit, 1500ms).error_code, kErrorAccessDenied);
}

TEST(SimDesktopInput, ALateReaderTakesWhatTheClipboardHoldsWhenItFinallyReads) {
  FakeClock time;
  SimDesktop desktop(time);
  auto pad = open_notepad(desktop);
  desktop.focus_window(pad.window);
  // The control reads the clipboard 300 ms after the paste keys, not at once. The paste stays
  // pending at 0 ms, the clipboard is replaced at 200 ms, and the read at 300 ms finds the
  // replacement instead of "dictated".
  desktop.set_paste_read_delay(pad.edit, 300ms);
  desktop.user_copy_text("dictated");
  press_ctrl_v(desktop);
  EXPECT_EQ(desktop.pending_reads(), 1u);
  time.advance(200ms);
  desktop.user_copy_text("old clipboard");  // restored too early
  time.advance(100ms);
  EXPECT_EQ(desktop.text_of(pad.edit), "old clipboard");
}

TEST(SimDesktopInput, CtrlCCopiesTheSelection) {
  SimDesktop desktop;
  auto pad = open_notepad(desktop, "select me");
  desktop.focus_window(pad.window);
  // Characters 7 and 8 of "select me" are "me"; 9 is the exclusive end.
  desktop.set_selection(pad.edit, 7, 9);
  auto keys = KeyboardSimulator::create(desktop);
  ASSERT_TRUE(keys.value()->press(scan::kControl));
  ASSERT_TRUE(keys.value()->click(scan::kC));
  ASSERT_TRUE(keys.value()->release(scan::kControl));
  EXPECT_EQ(desktop.clipboard_text(), "me");
}

TEST(SimDesktopClipboard, OpenFailsWhileAnotherProgramHoldsIt) {
  FakeClock time;
  SimDesktop desktop(time);
  Clipboard& clipboard = desktop.clipboard();
  desktop.hold_clipboard_for(10ms);
  auto first = clipboard.open();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().code, kErrorAccessDenied);
  // Advancing by exactly the hold time is enough to free the clipboard. The failed open counts as
  // a call as well, which makes two.
  time.advance(10ms);
  ASSERT_TRUE(clipboard.open());
  EXPECT_EQ(desktop.clipboard_open_calls(), 2);
  ASSERT_TRUE(clipboard.close());
}

TEST(SimDesktopClipboard, FormatsSequenceAndScriptedFailures) {
  SimDesktop desktop;
  Clipboard& clipboard = desktop.clipboard();
  EXPECT_FALSE(clipboard.set_data(kCfUnicodeText, "x"));  // not open
  const uint32_t before = clipboard.sequence_number();
  ASSERT_TRUE(clipboard.open());
  ASSERT_TRUE(clipboard.empty());
  // CF_UNICODETEXT holds UTF-16LE with a two-byte terminator, so "hi" is stored as 4 + 2 = 6 bytes
  // and reads back without the NUL.
  ASSERT_TRUE(clipboard.set_data(kCfUnicodeText, utf16_to_le_bytes(u"hi") + std::string(2, '\0')));
  auto html = clipboard.register_format("HTML Format");
  ASSERT_TRUE(html);
  // Windows gives registered formats numbers from 0xC000 up, and registering the same name again
  // must return the same number.
  EXPECT_GE(html.value(), 0xC000u);
  EXPECT_EQ(clipboard.register_format("HTML Format").value(), html.value());
  // The scripted failure is used up by one call: the same set_data succeeds on the next try, with
  // the clipboard still open.
  desktop.fail_clipboard(sim::ClipboardCall::SetData, kErrorNotEnoughMemory);
  EXPECT_EQ(clipboard.set_data(html.value(), "<b>").error().code, kErrorNotEnoughMemory);
  ASSERT_TRUE(clipboard.set_data(html.value(), "<b>"));
  ASSERT_TRUE(clipboard.close());
  EXPECT_GT(clipboard.sequence_number(), before);
  EXPECT_EQ(desktop.clipboard_text(), "hi");
  EXPECT_EQ(desktop.clipboard_format_data(html.value()), "<b>");

  // A copy by the user replaces the whole content, so the earlier text format must be gone.
  desktop.user_copy_image();
  EXPECT_FALSE(clipboard.is_format_available(kCfUnicodeText));
  EXPECT_TRUE(clipboard.is_format_available(kCfDib));
}

TEST(SimDesktopHook, DeliversUserAndInjectedKeysOnTheHookThread) {
  SimDesktop desktop;
  std::vector<InputEvent> seen;  // written by the hook thread only until it ends
  // run blocks until stop_hook, so it needs its own thread. The loop below waits until the hook is
  // in place, because the keys sent next are expected to reach it.
  std::thread hook([&] { (void)desktop.run([&](const InputEvent& e) { seen.push_back(e); }); });
  while (!desktop.hook_running()) std::this_thread::yield();
  desktop.user_key_down(sim::sc::kControlLeft);
  desktop.user_key_up(sim::sc::kControlLeft);
  desktop.user_hook_event({InputEvent::Kind::ButtonPress});
  {
    auto keys = KeyboardSimulator::create(desktop);
    ASSERT_TRUE(keys.value()->click(scan::kV));
  }
  // The order matters: waiting lets queued events be delivered before the hook stops, and the join
  // makes seen readable here without a lock.
  desktop.wait_hook_idle();
  desktop.stop_hook();
  hook.join();
  // Ctrl down and up, the button press, then V down and up: 3 + 2 = 5.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].key, Key::ControlLeft);
  EXPECT_EQ(seen[1].kind, InputEvent::Kind::KeyRelease);
  EXPECT_EQ(seen[2].kind, InputEvent::Kind::ButtonPress);
  EXPECT_EQ(seen[3].key, Key::V);
  EXPECT_TRUE(seen[3].injected);
}

TEST(SimDesktopHook, ReportsAHookThatCannotBeInstalled) {
  SimDesktop desktop;
  desktop.fail_hook_install({HookFailure::Which::Mouse, kErrorAccessDenied});
  // Called on the test's own thread, so a failed install has to return instead of blocking.
  const auto outcome = desktop.run([](const InputEvent&) {});
  EXPECT_TRUE(outcome.failed);
  EXPECT_EQ(outcome.failure.which, HookFailure::Which::Mouse);
}

TEST(SimDesktopProcesses, StartsFailWithoutAHandlerAndFollowTheScriptWithOne) {
  SimDesktop desktop;
  ProcessRequest request{"powershell.exe", {"-NoProfile", "-Command", "1"}, true, true, std::nullopt};
  auto missing = desktop.run(request);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, kErrorFileNotFound);

  // The handler gives exit code 0 only for three arguments, so the 0 checked below also shows that
  // the arguments reached it intact.
  desktop.on_process([](const ProcessRequest& r) -> OsResult<ProcessOutput> {
    return ProcessOutput{r.arguments.size() == 3 ? 0 : 1, "{\"ok\":true}", ""};
  });
  auto ran = desktop.run(request);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran.value().exit_code, 0);
  EXPECT_EQ(ran.value().stdout_bytes, "{\"ok\":true}");
  // The start that failed for want of a handler is recorded too.
  EXPECT_EQ(desktop.processes().size(), 2u);
}

TEST(SimDesktopProcesses, AProcessThatNeverEndsIsEndedAtTheRequestsLimit) {
  FakeClock clock(true);
  SimDesktop desktop(clock);
  desktop.never_end_processes(true);
  ProcessRequest request{
      "powershell.exe", {"-Command", "while ($true) {}"}, true, true, std::chrono::milliseconds(2500)};
  const auto started = clock.now();
  auto ended = desktop.run(request);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().code, kErrorTimeout);
  // Nothing in the test moves the clock, so the full 2500 ms must pass inside run.
  EXPECT_EQ(clock.now() - started, std::chrono::milliseconds(2500));
}

TEST(SimDesktopUiAutomation, EditControlsExposeValueAndTextPatterns) {
  SimDesktop desktop;
  auto pad = open_notepad(desktop, "before [sel] after");
  desktop.focus_window(pad.window);
  // "before " is 7 characters and "[sel]" is 5, hence 7 to 12.
  desktop.set_selection(pad.edit, 7, 12);
  auto client = desktop.create_client();
  ASSERT_TRUE(client);
  auto element = client->focused_element();
  ASSERT_TRUE(element);
  EXPECT_EQ(element->value(),
            std::optional<std::optional<std::string>>(std::optional<std::string>("before [sel] after")));
  auto pattern = element->text_pattern();
  ASSERT_TRUE(pattern);
  auto doc = pattern->document_range();
  auto selection = pattern->selection();
  ASSERT_TRUE(selection && selection->size() == 1);
  EXPECT_EQ((*selection)[0]->get_text(-1), "[sel]");
  // Gets the text ahead of the selection: a copy of the document range has its end pulled back to
  // the selection's start, leaving characters 0 to 7. Working on a clone keeps doc itself usable,
  // and -1 asks for text without a length limit.
  auto before = doc->clone();
  ASSERT_TRUE(before->move_endpoint_by_range(TextEndpoint::End, *(*selection)[0], TextEndpoint::Start));
  EXPECT_EQ(before->get_text(-1), "before ");
  EXPECT_EQ(doc->get_text(3), "bef");

  desktop.destroy(pad.window);
  // The client made earlier still exists, but the handle of a destroyed control no longer gives an
  // element.
  EXPECT_FALSE(client->element_from_handle(pad.edit));
  desktop.fail_uia_client(true);
  EXPECT_FALSE(desktop.create_client());
}

}  // namespace
}  // namespace vellorand::platform
