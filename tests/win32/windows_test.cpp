// Windows, focus, window messages and pasting into real controls.
#include <windows.h>
// after windows.h, which it builds on
#include <gtest/gtest.h>
#include <richedit.h>

#include <algorithm>
#include <memory>

#include "commands/insertion/clipboard_backend.h"
#include "platform/keyboard_simulator.h"
#include "platform/win32/desktop.h"
#include "test_windows.h"
#include "wine_gaps.h"

namespace vellorand::platform::win32 {
namespace {

using testing::TestWindows;
constexpr auto kTimeout = std::chrono::milliseconds(1500);

void send_chord_by_virtual_key(WORD modifier, WORD key) {
  INPUT inputs[4] = {};
  const WORD keys[4] = {modifier, key, key, modifier};
  for (int i = 0; i < 4; ++i) {
    inputs[i].type = INPUT_KEYBOARD;
    inputs[i].ki.wVk = keys[i];
    inputs[i].ki.dwFlags =
        (i >= 2 ? KEYEVENTF_KEYUP : 0) | (keys[i] == VK_INSERT ? KEYEVENTF_EXTENDEDKEY : 0);
  }
  SendInput(4, inputs, sizeof(INPUT));
}

TEST(Win32WindowSystem, DescribesTheTestsOwnWindow) {
  auto& w = TestWindows::get();
  Win32WindowSystem windows;
  const WindowHandle main = from_hwnd(w.main);

  EXPECT_EQ(windows.class_name(main), "VellorandTestWindow");
  EXPECT_EQ(windows.class_name(from_hwnd(w.edit)), "Edit");
  EXPECT_EQ(windows.window_text(main), "Vellorand test window");
  const auto ids = windows.window_thread_process_id(main);
  EXPECT_EQ(ids.process_id, GetCurrentProcessId());
  EXPECT_EQ(ids.thread_id, GetCurrentThreadId());
  const auto image = windows.process_image_path(ids.process_id);
  ASSERT_TRUE(image.has_value());
  std::string lower = *image;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  EXPECT_TRUE(lower.ends_with("\\test_platform_win32.exe")) << *image;
  EXPECT_NE(windows.keyboard_layout(), 0u);

  // A handle that names no window.
  const WindowHandle gone = 0x7ff0;
  EXPECT_EQ(windows.class_name(gone), "");
  EXPECT_EQ(windows.window_thread_process_id(gone).thread_id, 0u);
  EXPECT_FALSE(windows.process_image_path(0xFFFFFFF0u).has_value());
}

TEST(Win32WindowSystem, TheLongestTitleIsCutAtTheBuffer) {
  auto& w = TestWindows::get();
  Win32WindowSystem windows;
  testing::set_control_text(w.other, std::wstring(700, L'é'));
  EXPECT_EQ(windows.window_text(from_hwnd(w.other)), [] {
    std::string s;
    for (int i = 0; i < 511; ++i) s += "é";
    return s;
  }());
  testing::set_control_text(w.other, L"Vellorand other window");
}

TEST(Win32WindowSystem, FocusReturnsToTheRememberedWindowAlsoFromMinimised) {
  auto& w = TestWindows::get();
  Win32WindowSystem windows;
  const WindowHandle main = from_hwnd(w.main);
  const WindowHandle other = from_hwnd(w.other);
  w.focus(w.edit);
  ASSERT_TRUE(TestWindows::pump_until([&] { return windows.foreground_window() == main; }));
  const WindowHandle remembered = windows.foreground_window();

  for (const bool minimise : {false, true}) {
    SCOPED_TRACE(minimise ? "minimised" : "behind another window");
    ASSERT_TRUE(windows.set_foreground_window(other));
    ASSERT_TRUE(TestWindows::pump_until([&] { return windows.foreground_window() == other; }));
    if (minimise) {
      ShowWindow(w.main, SW_MINIMIZE);
      ASSERT_TRUE(TestWindows::pump_until([&] { return windows.is_iconic(main); }));
    }

    if (windows.is_iconic(remembered)) windows.show_window(remembered, ShowCommand::Restore);
    windows.bring_window_to_top(remembered);
    EXPECT_TRUE(windows.set_foreground_window(remembered));
    EXPECT_TRUE(TestWindows::pump_until([&] { return windows.foreground_window() == remembered; }));
    EXPECT_FALSE(windows.is_iconic(remembered));
  }

  // The focus inside the thread, as text insertion finds the receiver of WM_PASTE.
  w.focus(w.edit);
  const auto info = windows.gui_thread_info(windows.window_thread_process_id(main).thread_id);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->focus, from_hwnd(w.edit));
  EXPECT_EQ(info->active, main);
}

TEST(Win32WindowMessages, ReadsTextAndSelectionOfBothControls) {
  auto& w = TestWindows::get();
  Win32WindowMessages messages;
  struct Case {
    const char* name;
    HWND control;
    bool extended;  // EM_EXGETSEL rather than EM_GETSEL
    int64_t start, end;
  };
  const Case cases[] = {
      {"EDIT, EM_GETSEL", w.edit, false, 2, 7},
      {"RichEdit, EM_GETSEL", w.rich, false, 2, 7},
      {"RichEdit, EM_EXGETSEL", w.rich, true, 2, 7},
      // A plain EDIT control does not know EM_EXGETSEL: the range stays as given.
      {"EDIT, EM_EXGETSEL", w.edit, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::set_control_text(c.control, L"déjà vu, text");
    SendMessageW(c.control, EM_SETSEL, 2, 7);
    const WindowHandle handle = from_hwnd(c.control);

    const auto length = messages.get_text_length(handle, kTimeout);
    ASSERT_TRUE(length.sent);
    EXPECT_EQ(length.result, 13);
    const auto text = messages.get_text(handle, 14, kTimeout);
    ASSERT_TRUE(text.sent);
    EXPECT_EQ(text.text, "déjà vu, text");
    const auto cut = messages.get_text(handle, 5, kTimeout);  // four units and the terminator
    ASSERT_TRUE(cut.sent);
    EXPECT_EQ(cut.text, "déjà");

    const auto selection =
        c.extended ? messages.ex_get_sel(handle, kTimeout) : messages.get_sel(handle, kTimeout);
    ASSERT_TRUE(selection.sent);
    EXPECT_EQ(selection.start, c.start);
    EXPECT_EQ(selection.end, c.end);
  }
}

TEST(Win32WindowMessages, AMessageToAWindowThatIsGoneIsNotSent) {
  Win32WindowMessages messages;
  HWND gone = CreateWindowExW(0, L"EDIT", L"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(gone, nullptr);
  DestroyWindow(gone);
  const auto reply = messages.paste(from_hwnd(gone), kTimeout);
  EXPECT_FALSE(reply.sent);
  EXPECT_EQ(reply.error_code, kErrorInvalidWindowHandle);
  const auto text = messages.get_text(from_hwnd(gone), 16, kTimeout);
  EXPECT_FALSE(text.sent);
  EXPECT_EQ(text.error_code, kErrorInvalidWindowHandle);
}

TEST(Win32Paste, ClipboardTextArrivesInTheEditControlThreeWays) {
  auto& w = TestWindows::get();
  auto clipboard = std::make_shared<Win32Clipboard>();
  insertion::SystemClipboardBackend backend(clipboard);
  Win32KeyboardInput input;
  Win32WindowMessages messages;

  enum class Way { CtrlV, ShiftInsert, WmPaste };
  const struct {
    const char* name;
    Way way;
  } ways[] = {{"Ctrl+V", Way::CtrlV}, {"Shift+Insert", Way::ShiftInsert}, {"WM_PASTE", Way::WmPaste}};
  std::string scan_code_gap;  // the ways that arrived only by virtual-key code
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    const std::string pasted = std::string("collé par ") + way.name + " ✓";
    testing::set_control_text(w.edit, L"");
    ASSERT_TRUE(backend.set_clipboard_text(pasted).ok());
    w.focus(w.edit);
    ASSERT_EQ(GetFocus(), w.edit);

    if (way.way == Way::WmPaste) {
      const auto reply = messages.paste(from_hwnd(w.edit), kTimeout);
      ASSERT_TRUE(reply.sent);
    } else {
      auto simulator = KeyboardSimulator::create(input);
      ASSERT_TRUE(simulator.ok());
      auto& keys = *simulator.value();
      const uint16_t modifier = way.way == Way::CtrlV ? scan::kControl : scan::kShift;
      const uint16_t key = way.way == Way::CtrlV ? scan::kV : scan::kInsert;
      ASSERT_TRUE(keys.press(modifier).ok());
      ASSERT_TRUE(keys.click(key).ok());
      ASSERT_TRUE(keys.release(modifier).ok());
    }
    const bool arrived = TestWindows::pump_until([&] { return testing::control_text(w.edit) == pasted; },
                                                 std::chrono::milliseconds(1000));
    if (!arrived && way.way != Way::WmPaste && testing::running_under_wine()) {
      // Wine passes keys sent by scan code alone (no virtual-key code) on untranslated: the control sees
      // virtual key 0. The same chord by virtual-key code shows the paste itself works.
      send_chord_by_virtual_key(way.way == Way::CtrlV ? VK_CONTROL : VK_SHIFT,
                                way.way == Way::CtrlV ? 'V' : VK_INSERT);
      const bool by_virtual_key =
          TestWindows::pump_until([&] { return testing::control_text(w.edit) == pasted; });
      EXPECT_TRUE(by_virtual_key) << "not even by virtual-key code";
      if (by_virtual_key) scan_code_gap += std::string(way.name) + " ";
    } else {
      EXPECT_TRUE(arrived) << "the control holds: " << testing::control_text(w.edit);
    }
    const auto read = messages.get_text(from_hwnd(w.edit), 256, kTimeout);
    ASSERT_TRUE(read.sent);
    EXPECT_EQ(read.text, pasted);
  }
  WINE_GAP_IF(!scan_code_gap.empty(), "SendInput(KEYEVENTF_SCANCODE without a virtual-key code)",
              scan_code_gap + "arrived only when sent by virtual-key code");
}

}  // namespace
}  // namespace vellorand::platform::win32
