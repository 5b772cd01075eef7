#include "shell/plugins.h"

#include "base/log.h"

namespace vellorand::shell {

Result<void> HeadlessNotifications::show(const std::string& title, const std::string& body) {
  {
    std::lock_guard lock(mutex_);
    if (failure_) return Err{*failure_};
    shown_.push_back({title, body});
  }
  log::get("app_lib::shell")->info("Notification: {}: {}", title, body);
  return {};
}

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
  if (!confirms_.empty()) {
    bool answer = confirms_.front();
    confirms_.pop_front();
    return answer;
  }
  return buttons == Buttons::Ok;  // nobody there: a plain message counts as seen, a question as declined
}

std::vector<std::string> HeadlessDialogs::open(const FileOptions& options) {
  std::lock_guard lock(mutex_);
  asked_.push_back({"open", options.title.value_or(""), ""});
  if (paths_.empty()) return {};
  auto out = std::move(paths_.front());
  paths_.pop_front();
  return out;
}

std::optional<std::string> HeadlessDialogs::save(const FileOptions& options) {
  std::lock_guard lock(mutex_);
  asked_.push_back({"save", options.title.value_or(""), ""});
  if (paths_.empty()) return std::nullopt;
  auto out = std::move(paths_.front());
  paths_.pop_front();
  if (out.empty()) return std::nullopt;
  return out.front();
}

void HeadlessDialogs::script_confirm(bool answer) {
  std::lock_guard lock(mutex_);
  confirms_.push_back(answer);
}

void HeadlessDialogs::script_paths(std::vector<std::string> paths) {
  std::lock_guard lock(mutex_);
  paths_.push_back(std::move(paths));
}

std::vector<HeadlessDialogs::Asked> HeadlessDialogs::asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

}  // namespace vellorand::shell
