// The real Windows desktop behind the platform interfaces: windows and focus (user32), window messages
// through SendMessageTimeoutW, SendInput and the clipboard. Stateless: every call goes to the system.
#pragma once

#include <windows.h>

#include "platform/clipboard.h"
#include "platform/keyboard_input.h"
#include "platform/window_messages.h"
#include "platform/window_system.h"

namespace vellorand::platform::win32 {

class Win32WindowSystem final : public WindowSystem {
 public:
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
};

class Win32WindowMessages final : public WindowMessages {
 public:
  MessageReply get_text_length(WindowHandle window, std::chrono::milliseconds timeout) override;
  TextReply get_text(WindowHandle window, size_t buffer_units, std::chrono::milliseconds timeout) override;
  SelectionReply get_sel(WindowHandle window, std::chrono::milliseconds timeout) override;
  SelectionReply ex_get_sel(WindowHandle window, std::chrono::milliseconds timeout) override;
  MessageReply paste(WindowHandle window, std::chrono::milliseconds timeout) override;
};

class Win32KeyboardInput final : public KeyboardInput {
 public:
  OsStatus open() override { return {}; }  // SendInput needs nothing opened
  SendInputResult send_input(std::span<const KeyInput> events) override;
  uint16_t letter_scan_code(char letter, WindowHandle window, uint16_t qwerty_scan_code) override;
  bool modifier_held() override;
};

// letter_scan_code's choice in a given layout (the tests load layouts with LoadKeyboardLayoutW).
uint16_t letter_scan_code_in_layout(char letter, HKL layout, uint16_t qwerty_scan_code);

// The system clipboard. Blocks handed to SetClipboardData belong to the clipboard from then on; a block
// whose SetClipboardData failed is freed here.
class Win32Clipboard final : public Clipboard {
 public:
  OsStatus open() override;
  OsStatus close() override;
  OsStatus empty() override;
  OsStatus set_data(uint32_t format, std::string bytes) override;
  bool is_format_available(uint32_t format) override;
  std::optional<std::string> get_data(uint32_t format) override;
  OsResult<uint32_t> register_format(std::string_view name) override;
  uint32_t sequence_number() override;
};

// The HWND of a stored handle, and back.
inline HWND to_hwnd(WindowHandle window) {
  return reinterpret_cast<HWND>(static_cast<intptr_t>(window));
}
inline WindowHandle from_hwnd(HWND window) {
  return static_cast<WindowHandle>(reinterpret_cast<intptr_t>(window));
}

}  // namespace vellorand::platform::win32
