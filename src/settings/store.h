// The settings store: one flat JSON object kept in a file, as the shell's store plug-in keeps it.
// Sets change memory and schedule an automatic save 100 ms after the last change; save() writes the
// whole store at once. Files are replaced atomically (temporary file + rename), and a file that cannot
// be loaded is never overwritten: opening it fails and no store exists to save over it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/json_io.h"
#include "base/result.h"

namespace vellorand::settings {

using json::Json;

class SettingsStore {
 public:
  // Loads `path`: a missing (or blank) file is an empty store; an unreadable file, a JSON error or a
  // value that is not an object fail with a message naming the file.
  static Result<std::shared_ptr<SettingsStore>> load(std::filesystem::path path, Clock& clock,
                                                     std::chrono::milliseconds autosave_delay);
  ~SettingsStore();  // writes a pending automatic save before it goes
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // Safe from any thread; each call takes the store's lock once, briefly.
  std::optional<Json> get(const std::string& key) const;
  bool has(const std::string& key) const;
  void set(const std::string& key, Json value);
  // The whole store as one JSON object.
  Json snapshot() const;

  // Writes the whole store; the error text names the file and the system's reason.
  Result<void> save();

  // Sets every change and saves once; when the save fails, the keys go back to what they held (or
  // are removed again), so memory keeps matching the file. No automatic save is scheduled.
  Result<void> commit(const std::vector<std::pair<std::string, Json>>& changes);

  const std::filesystem::path& path() const { return path_; }

 private:
  SettingsStore(std::filesystem::path path, Json data, Clock& clock,
                std::chrono::milliseconds autosave_delay);
  void autosave_loop();
  Result<void> write_file(const Json& data);

  const std::filesystem::path path_;
  Clock& clock_;
  const std::chrono::milliseconds autosave_delay_;

  mutable std::mutex mutex_;  // guards data_, autosave_due_, stopping_
  std::condition_variable changed_;
  Json data_;
  std::optional<Clock::SteadyTime> autosave_due_;
  bool stopping_ = false;

  std::mutex save_mutex_;  // orders whole-file writes: a later snapshot is never overwritten by an older one
  std::thread autosaver_;
};

// The store plug-in: one store per path for the life of the plug-in, loaded on first open. A file
// that fails to load is not kept, so the next open tries again.
class StorePlugin {
 public:
  explicit StorePlugin(Clock& clock = system_clock(),
                       std::chrono::milliseconds autosave_delay = std::chrono::milliseconds(100));

  Result<std::shared_ptr<SettingsStore>> open(const std::filesystem::path& path);

 private:
  Clock& clock_;
  std::chrono::milliseconds autosave_delay_;
  std::mutex mutex_;
  std::map<std::filesystem::path, std::shared_ptr<SettingsStore>> stores_;
};

// What every reader receives: the open store, or why it could not be opened (readers then give
// their defaults).
using OpenStore = Result<std::shared_ptr<SettingsStore>>;

// A key's value, none when the store is not open or the key is missing.
std::optional<Json> store_value(const OpenStore& store, const std::string& key);

}  // namespace vellorand::settings
