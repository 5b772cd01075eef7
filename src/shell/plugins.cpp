/*
 * Stands in for the desktop's notifications and dialogs by recording requests under a mutex and
 * answering at once with a fixed or preset result, so callers never wait for a user.
 */
#include "shell/plugins.h"

#include "base/log.h"

namespace vellorand::shell {

// A preset failure returns before anything is recorded, so shown() lists only the notifications
// that succeeded. The inner block releases the mutex before the log call.
Result<void> HeadlessNotifications::show(const std::string& title, const std::string& body) {
  {
    std::lock_guard lock(mutex_);
    if (failure_) return Err{*failure_};
    shown_.push_back({title, body});
  }
  log::get("app_lib::shell")->info("Notification: {}: {}", title, body);
  return {};
}

// Returns a copy taken under the lock, so later notifications cannot change what the caller holds.
std::vector<HeadlessNotifications::Shown> HeadlessNotifications::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

void HeadlessNotifications::fail_with(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

bool HeadlessDialogs::message(const std::string& title, const std::string& text, MessageKind,
                              Buttons buttons) {
  std::lock_guard lock(mutex_);
  asked_.push_back({"message", title, text});
  return buttons == Buttons::Ok;  // nobody there: a plain message counts as seen, a question as declined
}

std::vector<std::string> HeadlessDialogs::open(const FileOptions& options) {
  std::lock_guard lock(mutex_);
  // A missing title is recorded as empty text.
  asked_.push_back({"open", options.title.value_or(""), ""});
  return {};  // nobody there to pick a file
}

std::optional<std::string> HeadlessDialogs::save(const FileOptions& options) {
  std::lock_guard lock(mutex_);
  asked_.push_back({"save", options.title.value_or(""), ""});
  return std::nullopt;
}

std::vector<HeadlessDialogs::Asked> HeadlessDialogs::asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

}  // namespace vellorand::shell
