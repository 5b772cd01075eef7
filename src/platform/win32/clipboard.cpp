#include <windows.h>

#include <algorithm>
#include <cstring>

#include "platform/win32/desktop.h"
#include "platform/win32/handles.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32_error.h"

namespace vellorand::platform::win32 {

OsStatus Win32Clipboard::open() {
  if (!OpenClipboard(nullptr)) return last_error();
  return {};
}

OsStatus Win32Clipboard::close() {
  if (!CloseClipboard()) return last_error();
  return {};
}

OsStatus Win32Clipboard::empty() {
  if (!EmptyClipboard()) return last_error();
  return {};
}

OsStatus Win32Clipboard::set_data(uint32_t format, std::string bytes) {
  // Empty data still gets a block that reads as empty text in every format: zeroed, and two bytes long so
  // that CF_UNICODETEXT finds its terminating zero unit.
  const size_t size = std::max<size_t>(bytes.size(), 2);
  UniqueGlobal block(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size));
  if (!block) return last_error();
  void* memory = GlobalLock(block.get());
  if (memory == nullptr) return last_error();
  std::memcpy(memory, bytes.data(), bytes.size());
  GlobalUnlock(block.get());
  if (SetClipboardData(format, block.get()) == nullptr) {
    return last_error();  // the block is still ours: freed on the way out
  }
  block.release();  // the clipboard owns it now and frees it when it is emptied
  return {};
}

bool Win32Clipboard::is_format_available(uint32_t format) {
  return IsClipboardFormatAvailable(format) != FALSE;
}

std::optional<std::string> Win32Clipboard::get_data(uint32_t format) {
  // The clipboard's own block: locked and copied, never freed here.
  HANDLE block = GetClipboardData(format);
  if (block == nullptr) return std::nullopt;
  const void* memory = GlobalLock(block);
  if (memory == nullptr) return std::nullopt;
  std::string bytes(static_cast<const char*>(memory), GlobalSize(block));
  GlobalUnlock(block);
  return bytes;
}

OsResult<uint32_t> Win32Clipboard::register_format(std::string_view name) {
  auto wide_name = wide(name);
  if (!wide_name) return win32_error(kErrorNoUnicodeTranslation);
  const UINT id = RegisterClipboardFormatW(wide_name->c_str());
  if (id == 0) return last_error();
  return static_cast<uint32_t>(id);
}

uint32_t Win32Clipboard::sequence_number() {
  return GetClipboardSequenceNumber();
}

}  // namespace vellorand::platform::win32
