// The settings store as the other modules' store interfaces see it, so each reading rule has one home.
#pragma once

#include <functional>

#include "audio/audio_services.h"
#include "backend/instruction_settings.h"
#include "settings/store.h"

namespace vellorand::settings {

// The audio module's view: every call opens the store (the plug-in keeps it open) and reports the
// store's own error text.
class AudioSettingsFromStore final : public audio::AudioSettingsStore {
 public:
  explicit AudioSettingsFromStore(std::function<OpenStore()> open) : open_(std::move(open)) {}

  Result<std::optional<json::Json>> get(std::string_view key) override;
  Result<void> set_and_save(std::string_view key, const json::Json& value) override;

 private:
  std::function<OpenStore()> open_;
};

// The instruction commands' view: several keys set and saved as one commit, so a failed save leaves
// memory as the file.
class InstructionSettingsFromStore final : public backend::InstructionSettingsStore {
 public:
  explicit InstructionSettingsFromStore(std::function<OpenStore()> open) : open_(std::move(open)) {}

  Result<std::optional<json::Json>> get(const std::string& key) override;
  Result<void> set_and_save(const std::vector<std::pair<std::string, json::Json>>& values) override;

 private:
  std::function<OpenStore()> open_;
};

}  // namespace vellorand::settings
