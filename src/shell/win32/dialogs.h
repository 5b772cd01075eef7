// The dialog plug-in on Windows: IFileOpenDialog and IFileSaveDialog, and MessageBoxW for messages and
// questions, each modal to the window the owner function names (none: no owner). Main thread, in a
// single-threaded COM apartment; while a dialog is open its modal loop keeps serving the shell's other
// posted work.
#pragma once

#include <windows.h>

#include <functional>

#include "shell/plugins.h"

namespace vellorand::shell::win32 {

class Win32Dialogs final : public Dialogs {
 public:
  explicit Win32Dialogs(std::function<HWND()> owner) : owner_(std::move(owner)) {}
  bool message(const std::string& title, const std::string& text, MessageKind kind, Buttons buttons) override;
  std::vector<std::string> open(const FileOptions& options) override;
  std::optional<std::string> save(const FileOptions& options) override;

 private:
  std::function<HWND()> owner_;
};

}  // namespace vellorand::shell::win32
