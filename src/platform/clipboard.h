// The Windows clipboard: OpenClipboard / CloseClipboard, EmptyClipboard, SetClipboardData and
// GetClipboardData over global memory blocks, IsClipboardFormatAvailable, RegisterClipboardFormatW and
// GetClipboardSequenceNumber. The memory blocks are hidden: data travel as byte strings (for
// CF_UNICODETEXT the UTF-16LE units with their terminating zero unit, as the block holds them).
//
// The clipboard is one system-wide resource that other programs open too; the program's retries and its
// own locks live in the clipboard back-end, not here. Any thread may call these; the calls do not block.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os_error.h"

namespace vellorand::platform {

inline constexpr uint32_t kCfUnicodeText = 13;  // CF_UNICODETEXT
inline constexpr uint32_t kCfDib = 8;           // CF_DIB, a bitmap

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // OpenClipboard(NULL). Fails with the system's error while another program has it open.
  virtual OsStatus open() = 0;

  // CloseClipboard. Pairs every successful open().
  virtual OsStatus close() = 0;

  // EmptyClipboard: drops every format and makes the clipboard ours. Needs the clipboard open.
  virtual OsStatus empty() = 0;

  // GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT) + copy + SetClipboardData(format): the clipboard takes the
  // block over. Empty bytes give a zeroed block of two bytes (an empty text in any format). Needs the
  // clipboard open and emptied by us.
  virtual OsStatus set_data(uint32_t format, std::string bytes) = 0;

  // IsClipboardFormatAvailable. Works without opening.
  virtual bool is_format_available(uint32_t format) = 0;

  // GetClipboardData + GlobalLock + GlobalSize: a copy of the whole block. None when the format is absent
  // or the block cannot be locked. Needs the clipboard open.
  virtual std::optional<std::string> get_data(uint32_t format) = 0;

  // RegisterClipboardFormatW: the id of a named format ("HTML Format"), the same id for the same name.
  virtual OsResult<uint32_t> register_format(std::string_view name) = 0;

  // GetClipboardSequenceNumber: changes with every change of the clipboard's content.
  virtual uint32_t sequence_number() = 0;
};

}  // namespace vellorand::platform
