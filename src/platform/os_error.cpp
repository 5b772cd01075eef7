#include "platform/os_error.h"

namespace vellorand::platform {

std::string os_error_text(uint32_t code) {
  switch (code) {
    case 0:
      return "The operation completed successfully.";
    case kErrorFileNotFound:
      return "The system cannot find the file specified.";
    case kErrorAccessDenied:
      return "Access is denied.";
    case kErrorNotEnoughMemory:
      return "Not enough memory resources are available to process this command.";
    case kErrorInvalidParameter:
      return "The parameter is incorrect.";
    case kErrorInsufficientBuffer:
      return "The data area passed to a system call is too small.";
    case kErrorNoUnicodeTranslation:
      return "No mapping for the Unicode character exists in the target multi-byte code page.";
    case kErrorNotFound:
      return "Element not found.";
    case kErrorInvalidWindowHandle:
      return "Invalid window handle.";
    case kErrorClipboardNotOpen:
      return "Thread does not have a clipboard open.";
    case kErrorTimeout:
      return "This operation returned because the timeout period expired.";
    case kErrorNoPackage:
      return "The process has no package identity.";
    default:
      return "Unknown error (os error " + std::to_string(code) + ")";
  }
}

}  // namespace vellorand::platform
