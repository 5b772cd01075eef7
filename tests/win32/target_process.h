// The tests' second program (target/protocol.h), started for one test and ended with it.
#pragma once

#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/win32/handles.h"

namespace vellorand::platform::win32::testing {

// win32_test_target.exe, beside the test program.
std::filesystem::path target_program();

class TargetWindows {
 public:
  // Starts the program with its window and waits for it; null (with the reason in `failure`) when it
  // does not come up.
  static std::unique_ptr<TargetWindows> start(std::string& failure);
  // Closes the window and waits for the program's end; ends it when it lingers.
  ~TargetWindows();

  HWND main = nullptr;
  HWND edit = nullptr;
  HWND rich = nullptr;
  DWORD thread_id = 0;

  // Brings the window to the front with the focus in the control; true when the control has it.
  bool focus(HWND control) const;
  // EM_EXGETSEL messages its controls received from another process.
  LRESULT foreign_ex_get_sel_count() const;

 private:
  UniqueHandle process_;
};

}  // namespace vellorand::platform::win32::testing
