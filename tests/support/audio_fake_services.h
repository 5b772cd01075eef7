// In-memory stand-ins for what the audio code needs from the shell: window events and the settings store.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_services.h"
#include "window_events/window_events.h"

namespace vellorand::audio::testing {

class RecordingEvents final : public window_events::WindowEvents {
 public:
  struct Emitted {
    std::string window;
    std::string event;
    json::OrderedJson payload;
  };

  std::optional<std::string> fail_with;  // every emit fails with this text

  // Audio sends levels to named windows only; an event to all is kept under the window name "*".
  Result<void> emit_to_all_windows(std::string_view event, const json::OrderedJson& payload) override {
    return emit_to_window("*", event, payload);
  }
  Result<void> emit_to_window(std::string_view window, std::string_view event,
                              const json::OrderedJson& payload) override {
    std::lock_guard lock(mutex_);
    emitted_.push_back({std::string(window), std::string(event), payload});
    if (fail_with) return Err{*fail_with};
    return {};
  }

  std::vector<Emitted> emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Emitted> emitted_;
};

class MemorySettingsStore final : public AudioSettingsStore {
 public:
  std::map<std::string, json::Json, std::less<>> values;
  std::optional<std::string> open_error;  // the store cannot be opened
  std::optional<std::string> save_error;  // saving fails (the value stays set in memory)
  int saves = 0;

  Result<std::optional<json::Json>> get(std::string_view key) override {
    std::lock_guard lock(mutex_);
    if (open_error) return Err{*open_error};
    const auto it = values.find(key);
    if (it == values.end()) return std::optional<json::Json>();
    return std::optional<json::Json>(it->second);
  }

  Result<void> set_and_save(std::string_view key, const json::Json& value) override {
    std::lock_guard lock(mutex_);
    if (open_error) return Err{*open_error};
    values[std::string(key)] = value;
    if (save_error) return Err{*save_error};
    ++saves;
    return {};
  }

 private:
  std::mutex mutex_;
};

}  // namespace vellorand::audio::testing
