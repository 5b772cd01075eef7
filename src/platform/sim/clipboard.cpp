// The simulated desktop: the clipboard, shared with the other (simulated) programs.
#include "platform/sim/desktop.h"
#include "platform/text_encoding.h"

namespace vellorand::platform::sim {

// ---- helpers (mutex_ held)
// -------------------------------------------------------------------------------------

std::optional<std::u16string> SimDesktop::clipboard_unicode_locked() const {
  auto it = clipboard_formats_.find(kCfUnicodeText);
  if (it == clipboard_formats_.end()) return std::nullopt;
  std::u16string units = utf16_from_le_bytes(it->second);
  if (auto zero = units.find(u'\0'); zero != std::u16string::npos) units.resize(zero);
  return units;
}

void SimDesktop::set_clipboard_unicode_locked(std::u16string_view text) {
  clipboard_formats_.clear();
  clipboard_formats_[kCfUnicodeText] = utf16_to_le_bytes(text) + std::string(2, '\0');
  ++clipboard_sequence_;
}

std::optional<OsError> SimDesktop::take_clipboard_failure_locked(ClipboardCall call) {
  auto it = clipboard_failures_.find(call);
  if (it == clipboard_failures_.end()) return std::nullopt;
  const uint32_t code = it->second.code;
  if (--it->second.times <= 0) clipboard_failures_.erase(it);
  return os_error(code);
}

bool SimDesktop::clipboard_held_locked(SteadyTime now) const {
  return clipboard_held_ || (clipboard_held_until_ && now < *clipboard_held_until_);
}

// ---- scripting and inspection
// --------------------------------------------------------------------------------

void SimDesktop::user_copy_text(std::string_view text) {
  std::lock_guard lock(mutex_);
  process_due_locked(clock_.now());
  set_clipboard_unicode_locked(utf8_to_utf16(text).value_or(u"\uFFFD"));
}

void SimDesktop::user_copy_image() {
  std::lock_guard lock(mutex_);
  process_due_locked(clock_.now());
  clipboard_formats_.clear();
  clipboard_formats_[kCfDib] = std::string("\x28\0\0\0", 4) + std::string(36, '\0');  // a BITMAPINFOHEADER
  ++clipboard_sequence_;
}

void SimDesktop::hold_clipboard_for(std::chrono::milliseconds duration) {
  std::lock_guard lock(mutex_);
  clipboard_held_until_ = clock_.now() + duration;
}

void SimDesktop::hold_clipboard(bool held) {
  std::lock_guard lock(mutex_);
  clipboard_held_ = held;
}

void SimDesktop::fail_clipboard(ClipboardCall call, uint32_t error_code, int times) {
  std::lock_guard lock(mutex_);
  clipboard_failures_[call] = ClipboardFailure{error_code, times};
}

void SimDesktop::fail_set_data_of(uint32_t format, uint32_t error_code) {
  std::lock_guard lock(mutex_);
  set_data_failures_[format] = error_code;
}

std::optional<std::string> SimDesktop::clipboard_text() {
  std::lock_guard lock(mutex_);
  process_due_locked(clock_.now());
  auto units = clipboard_unicode_locked();
  if (!units) return std::nullopt;
  return utf16_to_utf8_lossy(*units);
}

std::optional<std::string> SimDesktop::clipboard_format_data(uint32_t format) {
  std::lock_guard lock(mutex_);
  auto it = clipboard_formats_.find(format);
  if (it == clipboard_formats_.end()) return std::nullopt;
  return it->second;
}

std::optional<uint32_t> SimDesktop::registered_format(std::string_view name) {
  std::lock_guard lock(mutex_);
  auto it = registered_formats_.find(std::string(name));
  if (it == registered_formats_.end()) return std::nullopt;
  return it->second;
}

int SimDesktop::clipboard_open_calls() {
  std::lock_guard lock(mutex_);
  return clipboard_open_calls_;
}

bool SimDesktop::clipboard_is_open() {
  std::lock_guard lock(mutex_);
  return clipboard_open_;
}

// ---- Clipboard
// -----------------------------------------------------------------------------------------------------

OsStatus SimDesktop::open_clipboard() {
  std::lock_guard lock(mutex_);
  const SteadyTime now = clock_.now();
  process_due_locked(now);
  ++clipboard_open_calls_;
  if (clipboard_held_locked(now)) return os_error(kErrorAccessDenied);
  if (auto failure = take_clipboard_failure_locked(ClipboardCall::Open)) return *failure;
  clipboard_open_ = true;
  return {};
}

OsStatus SimDesktop::close_clipboard() {
  std::lock_guard lock(mutex_);
  if (!clipboard_open_) return os_error(kErrorClipboardNotOpen);
  clipboard_open_ = false;
  if (auto failure = take_clipboard_failure_locked(ClipboardCall::Close)) return *failure;
  return {};
}

OsStatus SimDesktop::empty_clipboard() {
  std::lock_guard lock(mutex_);
  if (!clipboard_open_) return os_error(kErrorClipboardNotOpen);
  if (auto failure = take_clipboard_failure_locked(ClipboardCall::Empty)) return *failure;
  clipboard_formats_.clear();
  ++clipboard_sequence_;
  return {};
}

OsStatus SimDesktop::set_clipboard_data(uint32_t format, std::string bytes) {
  std::lock_guard lock(mutex_);
  if (!clipboard_open_) return os_error(kErrorClipboardNotOpen);
  if (auto failure = take_clipboard_failure_locked(ClipboardCall::SetData)) return *failure;
  if (auto it = set_data_failures_.find(format); it != set_data_failures_.end()) {
    const uint32_t code = it->second;
    set_data_failures_.erase(it);
    return os_error(code);
  }
  clipboard_formats_[format] = std::move(bytes);
  ++clipboard_sequence_;
  return {};
}

bool SimDesktop::is_clipboard_format_available(uint32_t format) {
  std::lock_guard lock(mutex_);
  process_due_locked(clock_.now());
  return clipboard_formats_.count(format) > 0;
}

std::optional<std::string> SimDesktop::get_clipboard_data(uint32_t format) {
  std::lock_guard lock(mutex_);
  if (!clipboard_open_) return std::nullopt;
  if (take_clipboard_failure_locked(ClipboardCall::GetData)) return std::nullopt;
  auto it = clipboard_formats_.find(format);
  if (it == clipboard_formats_.end()) return std::nullopt;
  return it->second;
}

OsResult<uint32_t> SimDesktop::register_clipboard_format(std::string_view name) {
  std::lock_guard lock(mutex_);
  if (auto failure = take_clipboard_failure_locked(ClipboardCall::RegisterFormat)) return *failure;
  auto [it, inserted] = registered_formats_.try_emplace(std::string(name), next_format_);
  if (inserted) ++next_format_;
  return it->second;
}

uint32_t SimDesktop::clipboard_sequence_number() {
  std::lock_guard lock(mutex_);
  process_due_locked(clock_.now());
  return clipboard_sequence_;
}

}  // namespace vellorand::platform::sim
