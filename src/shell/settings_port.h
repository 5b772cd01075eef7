// The part of the settings store that the shell's own handlers (window events, tray) use: open the
// store, read a key, set it in memory, save. The settings store plug-in serves it; tests give a fake.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "lib/json_io.h"
#include "lib/result.h"

namespace vellorand::shell {

class SettingsStorePort {
 public:
  virtual ~SettingsStorePort() = default;
  virtual std::optional<json::Json> get(std::string_view key) const = 0;
  // In memory only, until save().
  virtual void set(std::string_view key, json::Json value) = 0;
  // Writes the whole store; the error is the store's own text.
  virtual Result<void> save() = 0;
};

// Opens the shared store at its path; the error is the store's own text.
using OpenSettingsStore = std::function<Result<std::shared_ptr<SettingsStorePort>>()>;

}  // namespace vellorand::shell
