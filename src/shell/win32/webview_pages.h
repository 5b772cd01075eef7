// The program's pages inside its own windows: one WebView2 environment for the process, then one web view
// per window, each wrapped as the window's page host. A page's calls reach the dispatcher as calls of the
// window whose web view sent them; its emits go to every window as the loopback bridge's do; a link it
// wants in a new window goes to the default browser.
//
// When the pages cannot be shown (no runtime, one too old, a runtime that refuses the environment or a
// web view), the reason is logged and on_pages_unavailable runs once: the windows offer their pages in the
// default browser instead, and everything else (tray, hotkeys, dictation) carries on.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "shell/win32/win32_shell.h"

namespace vellorand::shell::win32 {

struct WebViewPagesOptions {
  // The web views' user data (cache, local storage), under the program's local data folder.
  std::filesystem::path user_data_folder;
  bool developer_tools = false;  // development mode only
  // The interface language as load_ui_locale gives it, for the notice when the pages cannot be shown.
  std::string locale;
  // Opens a link in the default browser. Main thread.
  std::function<void(const std::string& url)> open_link;
};

// Starts creating the web views. Main thread, from set-up; returns at once, the web views come later on
// the shell's loop.
void open_web_view_pages(Win32Shell& shell, WebViewPagesOptions options);

// The pages cannot be shown inside the windows; `detail` says why, in words. The windows tell the user,
// in `locale`'s language, what is missing and offer their pages in the default browser. Main thread.
void on_pages_unavailable(Win32Shell& shell, const std::string& detail, std::string_view locale);

}  // namespace vellorand::shell::win32
