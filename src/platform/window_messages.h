// Messages the program sends to other programs' windows, all through SendMessageTimeoutW with
// SMTO_ABORTIFHUNG so that a hung target costs at most the time-out: the edit-control reads of context
// capture (WM_GETTEXTLENGTH, WM_GETTEXT, EM_GETSEL, EM_EXGETSEL) and the WM_PASTE of text insertion.
//
// Any thread may call these; each call blocks for at most its time-out. "Not sent" is SendMessageTimeoutW
// returning 0 (the window is gone, hung past the time-out, or refused the message); error_code then holds
// GetLastError().
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/window_system.h"

namespace vellorand::platform {

struct MessageReply {
  bool sent = false;
  int64_t result = 0;       // the message's LRESULT when sent
  uint32_t error_code = 0;  // GetLastError() when not sent
};

struct TextReply {
  bool sent = false;
  std::string
      text;  // the first min(buffer, result) UTF-16 units, decoded with U+FFFD for unpaired surrogates
  uint32_t error_code = 0;
};

struct SelectionReply {
  bool sent = false;
  int64_t start = 0;  // EM_EXGETSEL: CHARRANGE.cpMin (may be negative); EM_GETSEL: the DWORD start
  int64_t end = 0;    // cpMax / end
  uint32_t error_code = 0;
};

class WindowMessages {
 public:
  virtual ~WindowMessages() = default;

  // WM_GETTEXTLENGTH: result is the length in UTF-16 units.
  virtual MessageReply get_text_length(WindowHandle window, std::chrono::milliseconds timeout) = 0;

  // WM_GETTEXT with a buffer of buffer_units UTF-16 units (terminator included).
  virtual TextReply get_text(WindowHandle window, size_t buffer_units, std::chrono::milliseconds timeout) = 0;

  // EM_GETSEL with pointers to two DWORDs (marshalled across processes; full 32-bit positions).
  virtual SelectionReply get_sel(WindowHandle window, std::chrono::milliseconds timeout) = 0;

  // EM_EXGETSEL with wparam 0 and a CHARRANGE. Windows does not marshal the CHARRANGE, so only a window of
  // this process is asked: for another program's window the reply is "not sent" with ERROR_NOT_SUPPORTED
  // (kErrorNotSupported) and the caller relies on get_sel, which is marshalled.
  virtual SelectionReply ex_get_sel(WindowHandle window, std::chrono::milliseconds timeout) = 0;

  // WM_PASTE, both parameters 0: the receiving control inserts the clipboard's text at its caret.
  virtual MessageReply paste(WindowHandle window, std::chrono::milliseconds timeout) = 0;
};

}  // namespace vellorand::platform
