#include "shell/shell.h"

#include <algorithm>

namespace vellorand::shell {

void Shell::note_plugin(std::string name) {
  std::lock_guard lock(plugin_mutex_);
  plugin_names_.push_back(std::move(name));
}

std::vector<std::string> Shell::plugin_names() const {
  std::lock_guard lock(plugin_mutex_);
  return plugin_names_;
}

bool Shell::has_plugin(std::string_view name) const {
  std::lock_guard lock(plugin_mutex_);
  return std::find(plugin_names_.begin(), plugin_names_.end(), name) != plugin_names_.end();
}

void Shell::register_updater(UpdaterSettings settings) {
  {
    std::lock_guard lock(plugin_mutex_);
    updater_settings_ = std::move(settings);
  }
  note_plugin("updater");
}

void Shell::set_updater_backend(std::shared_ptr<UpdaterBackend> backend) {
  std::lock_guard lock(plugin_mutex_);
  updater_backend_ = std::move(backend);
}

std::shared_ptr<UpdaterBackend> Shell::updater_backend() const {
  std::lock_guard lock(plugin_mutex_);
  return updater_backend_;
}

std::optional<UpdaterSettings> Shell::updater_settings() const {
  std::lock_guard lock(plugin_mutex_);
  return updater_settings_;
}

void Shell::register_window_state(WindowStateOptions options) {
  {
    std::lock_guard lock(plugin_mutex_);
    window_state_ = std::move(options);
  }
  note_plugin("window-state");
}

std::optional<WindowStateOptions> Shell::window_state_options() const {
  std::lock_guard lock(plugin_mutex_);
  return window_state_;
}

Result<void> Shell::register_log(const SinkOptions& options) {
  note_plugin("log");
  auto file = configure_sinks(options);
  if (!file.ok()) return Err{file.error()};
  return {};
}

void ProgramShell::set_invoke_handler(InvokeHandler handler) {
  std::lock_guard lock(invoke_mutex_);
  invoke_handler_ = std::move(handler);
}

void ProgramShell::route(Invocation invocation) {
  if (invocation.command.rfind("plugin:", 0) == 0) {
    handle_shell_command(*this, invocation);
    return;
  }
  InvokeHandler handler;
  {
    std::lock_guard lock(invoke_mutex_);
    handler = invoke_handler_;
  }
  if (handler && handler(invocation)) return;
  invocation.reply.reject("Command " + invocation.command + " not found");
}

}  // namespace vellorand::shell
