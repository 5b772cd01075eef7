// Failures of Windows calls as the program sees them: the GetLastError() code and the system's text for it
// (FormatMessageW). Kept apart from vellorand::Result because callers branch on the code (ERROR_NOT_FOUND
// counts as success when a credential is deleted, "GetLastError={}" goes into a message).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace vellorand::platform {

// Win32 error codes the program looks at or that the sim reports.
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorNotSupported = 50;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorInsufficientBuffer = 122;
inline constexpr uint32_t kErrorNoUnicodeTranslation = 1113;
inline constexpr uint32_t kErrorNotFound = 1168;
inline constexpr uint32_t kErrorInvalidWindowHandle = 1400;
inline constexpr uint32_t kErrorClipboardNotOpen = 1418;
inline constexpr uint32_t kErrorTimeout = 1460;
inline constexpr uint32_t kErrorNoPackage = 15700;  // APPMODEL_ERROR_NO_PACKAGE

struct OsError {
  uint32_t code = 0;
  std::string message;  // the system's wording for the code

  bool operator==(const OsError&) const = default;
};

// The system's text for the codes above, worded as Windows words them.
std::string os_error_text(uint32_t code);
inline OsError os_error(uint32_t code) {
  return OsError{code, os_error_text(code)};
}

// A value or an OsError.
template <class T>
class [[nodiscard]] OsResult {
 public:
  OsResult(T value) : data_(std::in_place_index<0>, std::move(value)) {}        // NOLINT: implicit by design
  OsResult(OsError error) : data_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return checked(); }
  T& value() & { return const_cast<T&>(checked()); }
  T&& value() && { return std::move(const_cast<T&>(checked())); }
  const OsError& error() const {
    if (ok()) throw std::logic_error("OsResult::error() on a value");
    return std::get<1>(data_);
  }

 private:
  const T& checked() const {
    if (!ok()) throw std::logic_error("OsResult::value() on an error: " + std::get<1>(data_).message);
    return std::get<0>(data_);
  }
  std::variant<T, OsError> data_;
};

// Success or an OsError, for calls that give nothing back.
class [[nodiscard]] OsStatus {
 public:
  OsStatus() = default;
  OsStatus(OsError error) : error_(std::move(error)), ok_(false) {}  // NOLINT: implicit by design
  static OsStatus success() { return {}; }

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const OsError& error() const {
    if (ok_) throw std::logic_error("OsStatus::error() on success");
    return error_;
  }

 private:
  OsError error_;
  bool ok_ = true;
};

}  // namespace vellorand::platform
