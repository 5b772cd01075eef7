// Shared pieces of the service-command tests: the application-state view over a client aimed at the
// fake service, an in-memory settings store with injectable failures, and small helpers.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "backend/command_frame.h"
#include "backend/instruction_settings.h"
#include "backend/service_fixture.h"
#include "base/guarded.h"
#include "base/json_io.h"
#include "base/result.h"
#include "support/patience.h"

namespace vellorand::backend {

// The settings store seen through the commands' narrow view; a test can make opening or saving fail.
class MemoryStore final : public InstructionSettingsStore {
 public:
  // An absent key is a success holding an empty optional, so callers can tell "nothing stored"
  // from open_error, which is tested before the lookup.
  Result<std::optional<json::Json>> get(const std::string& key) override {
    std::lock_guard lock(mutex_);
    if (open_error) return Err{*open_error};
    const auto it = data_.find(key);
    if (it == data_.end()) return std::optional<json::Json>();
    return std::optional<json::Json>(it->second);
  }

  // Both injected errors are tested before the first write, so a failed call leaves the stored
  // values and the save count as they were.
  Result<void> set_and_save(const std::vector<std::pair<std::string, json::Json>>& values) override {
    std::lock_guard lock(mutex_);
    if (open_error) return Err{*open_error};
    if (save_error) return Err{*save_error};
    for (const auto& [key, value] : values) data_[key] = value;
    ++saves_;
    return {};
  }

  // Seeds a value directly: it ignores the injected errors and leaves saves() unchanged, so a test
  // can still count just the saves a command made.
  void put(const std::string& key, json::Json value) {
    std::lock_guard lock(mutex_);
    data_[key] = std::move(value);
  }
  std::optional<json::Json> value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto it = data_.find(key);
    return it == data_.end() ? std::nullopt : std::optional<json::Json>(it->second);
  }
  // Counts successful set_and_save calls, not keys: one call with three pairs adds 1.
  int saves() const {
    std::lock_guard lock(mutex_);
    return saves_;
  }

  // Fails both get and set_and_save, and wins over save_error when both are set.
  std::optional<std::string> open_error;
  std::optional<std::string> save_error;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, json::Json> data_;
  int saves_ = 0;
};

// The exception unwinds through the live guard, and that is what poisons the lock. The ASSERT ends
// only this helper, not the calling test.
inline void poison(Guarded<BackendClient>& backend) {
  try {
    auto guard = backend.lock();
    throw std::runtime_error("task failed while holding the backend lock");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(backend.is_poisoned());
}

// Turns results of different value types into one string type, so a single table can compare them;
// an error text passes through unchanged.
template <class J>
Result<std::string> as_text(const Result<J>& result) {
  if (!result.ok()) return Err{result.error()};
  return json::to_text(result.value());
}

// The `type` of a BackendError JSON text, or "plain" for any other error text.
inline std::string error_type(const std::string& error) {
  // With exceptions off, bad JSON gives a discarded value, which is not an object and so ends as
  // "plain".
  const auto parsed = json::Json::parse(error, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("type")) return "plain";
  return parsed["type"].get<std::string>();
}

// Unlike error_type, this parse throws when the error is not JSON.
inline std::string error_message(const std::string& error) {
  return json::Json::parse(error)["message"].get<std::string>();
}

class CommandTest : public ServiceTest {
 protected:
  CommandTest()
      : backend_(client("k").with_device("dev", "windows", "Desk").with_session("sess", "1.2.3"),
                 "backend lock poisoned") {}

  ServiceCommandState state(bool mock = false) { return {backend_, mock}; }

  // The new client has the same key but no device or session headers, so the header checks of the
  // table do not fit requests made after this call.
  void aim_at(const std::string& base_url) {
    ASSERT_TRUE(
        replace_backend_client(
            backend_, BackendClient::create(base_url, "k").with_timeouts(short_timeouts(testing::kPatience)))
            .ok());
  }

  Guarded<BackendClient> backend_;
  MemoryStore store_;
};

}  // namespace vellorand::backend
