// The seam through which a window's page is shown inside its native window (the WebView2 host). Until a
// host is attached, and whenever none can be made, the window shows a short native notice instead.
//
// The Win32 shell owns an attached host (Win32Shell::attach_page_host, on the main thread: from the set-up
// step, where the program's shell is a Win32Shell unless it was started with --headless) and calls it on
// the main thread only; it destroys the host before its window. The host finds its window through
// Win32Shell::native_handle (an HWND), hands the page's calls to ProgramShell::route on the main
// thread, and never calls back into the shell from its own destructor.
#pragma once

#include "shell/event_hub.h"
#include "shell/window.h"

namespace vellorand::shell::win32 {

class PageHost {
 public:
  virtual ~PageHost() = default;
  // The window's client area changed: its size in physical pixels (x and y are 0). Also called once
  // right after the host is attached.
  virtual void resize(const ScreenRect& client) = 0;
  // The window moved on the screen.
  virtual void moved() = 0;
  // The page asked for a reload of its window.
  virtual void reload() = 0;
  // An event for this window's page (emit, emit_to). The loopback bridge's page connections get it too.
  virtual void deliver(const EventMessage& message) = 0;
};

}  // namespace vellorand::shell::win32
