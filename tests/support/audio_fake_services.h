// In-memory stand-ins for what the audio code needs from the shell: window events and the settings store.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_services.h"
#include "support/recording_events.h"

namespace vellorand::audio::testing {

// Audio sends levels to named windows only; an event to all is kept under the window name "*".
using vellorand::testing::RecordingEvents;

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
