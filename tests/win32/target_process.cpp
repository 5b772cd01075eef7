#include "target_process.h"

#include <vector>

#include "platform/command_line.h"
#include "platform/win32/process_start.h"
#include "platform/win32/wide.h"
#include "target/protocol.h"
#include "test_windows.h"

namespace vellorand::platform::win32::testing {

std::filesystem::path target_program() {
  std::vector<wchar_t> buffer(32768, L'\0');
  const DWORD units = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  return std::filesystem::path(std::wstring(buffer.data(), units)).parent_path() / L"win32_test_target.exe";
}

std::unique_ptr<TargetWindows> TargetWindows::start(std::string& failure) {
  const auto line = windows_command_line(narrow(target_program().wstring()),
                                         {"--windows", std::to_string(GetCurrentProcessId())});
  auto started = start_process(*wide(*line), false, ChildStdio{});
  if (!started) {
    failure = "win32_test_target.exe did not start: " + started.error().message;
    return nullptr;
  }
  auto target = std::unique_ptr<TargetWindows>(new TargetWindows);
  target->process_ = std::move(started.value().process);
  const std::wstring title = target::window_title(GetProcessId(target->process_.get()));
  const bool up = TestWindows::pump_until(
      [&] {
        // The window comes first, its controls just after it.
        target->main = FindWindowW(target::kWindowClass, title.c_str());
        target->edit = GetDlgItem(target->main, target::kEditId);
        target->rich = GetDlgItem(target->main, target::kRichEditId);
        return target->edit != nullptr && target->rich != nullptr;
      },
      std::chrono::milliseconds(60000));
  if (!up) {
    failure = "the window of win32_test_target.exe and its controls did not appear";
    return nullptr;
  }
  target->thread_id = GetWindowThreadProcessId(target->main, nullptr);
  return target;
}

TargetWindows::~TargetWindows() {
  if (!process_) return;
  if (main != nullptr) PostMessageW(main, WM_CLOSE, 0, 0);
  if (WaitForSingleObject(process_.get(), 5000) != WAIT_OBJECT_0) TerminateProcess(process_.get(), 1);
}

bool TargetWindows::focus(HWND control) const {
  SetForegroundWindow(main);
  DWORD_PTR focused = 0;
  SendMessageTimeoutW(main, target::kFocusControl, static_cast<WPARAM>(GetDlgCtrlID(control)), 0,
                      SMTO_ABORTIFHUNG, 3000, &focused);
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  return focused == 1 && GetGUIThreadInfo(thread_id, &info) && info.hwndFocus == control;
}

LRESULT TargetWindows::foreign_ex_get_sel_count() const {
  DWORD_PTR count = 0;
  if (!SendMessageTimeoutW(main, target::kForeignExGetSelCount, 0, 0, SMTO_ABORTIFHUNG, 3000, &count)) {
    return -1;
  }
  return static_cast<LRESULT>(count);
}

}  // namespace vellorand::platform::win32::testing
