// An in-memory settings store for the shell's handlers, with the faults the handlers must survive.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "shell/settings_port.h"

namespace vellorand::testing {

class FakeStore final : public shell::SettingsStorePort {
 public:
  std::optional<json::Json> get(std::string_view key) const override {
    auto it = saved_.find(std::string(key));
    auto pending = pending_.find(std::string(key));
    if (pending != pending_.end()) return pending->second;
    if (it == saved_.end()) return std::nullopt;
    return it->second;
  }
  void set(std::string_view key, json::Json value) override { pending_[std::string(key)] = std::move(value); }
  Result<void> save() override {
    ++saves;
    if (save_error) return Err{*save_error};
    for (auto& [k, v] : pending_) saved_[k] = v;
    pending_.clear();
    return {};
  }

  // What a reader of the file would see.
  std::optional<json::Json> saved(const std::string& key) const {
    auto it = saved_.find(key);
    if (it == saved_.end()) return std::nullopt;
    return it->second;
  }
  void put(const std::string& key, json::Json value) { saved_[key] = std::move(value); }
  void erase(const std::string& key) {
    saved_.erase(key);
    pending_.erase(key);
  }

  // The opener the handlers receive; fails while `open_error` is set.
  shell::OpenSettingsStore opener() {
    return [this]() -> Result<std::shared_ptr<shell::SettingsStorePort>> {
      ++opens;
      if (open_error) return Err{*open_error};
      return std::shared_ptr<shell::SettingsStorePort>(this, [](shell::SettingsStorePort*) {});
    };
  }

  std::optional<std::string> open_error;
  std::optional<std::string> save_error;
  int saves = 0;
  int opens = 0;

 private:
  std::map<std::string, json::Json> saved_;
  std::map<std::string, json::Json> pending_;
};

}  // namespace vellorand::testing
