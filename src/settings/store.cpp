/*
 * Keeps a JSON object in memory, guarded by one mutex, and writes it to its file as a whole. A set
 * only changes memory and moves a due time, which a background thread waits for before saving; a
 * commit writes at once and undoes its changes in memory if that fails. A second mutex puts the
 * writes in order and is taken before the data mutex wherever both are held. The plug-in at the
 * end shares one store per path.
 */
#include "settings/store.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "base/atomic_file.h"
#include "base/env.h"
#include "base/utf8.h"
#include "runtime_paths/runtime_paths.h"

namespace vellorand::settings {

namespace fs = std::filesystem;

Result<std::shared_ptr<SettingsStore>> SettingsStore::load(fs::path path, Clock& clock,
                                                           std::chrono::milliseconds autosave_delay) {
  Json data = Json::object();
  std::error_code ec;
  const auto status = fs::status(path, ec);
  // A missing file may also set the error code, so the file type decides: not found goes on with
  // the empty object.
  if (ec && status.type() != fs::file_type::not_found) {
    return Err{"Failed to read store " + utf8::from_path(path) + ": " + ec.message()};
  }
  if (status.type() != fs::file_type::not_found) {
    if (status.type() != fs::file_type::regular) {
      return Err{"Failed to read store " + utf8::from_path(path) + ": not a regular file"};
    }
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return Err{"Failed to read store " + utf8::from_path(path) + ": cannot open the file"};
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return Err{"Failed to read store " + utf8::from_path(path)};
    if (!env::trim_ascii(text.str()).empty()) {
      try {
        data = json::parse_lenient(text.str());
      } catch (const json::JsonError& e) {
        return Err{"Failed to parse store " + utf8::from_path(path) + ": " + e.what()};
      }
      if (!data.is_object())
        return Err{"Failed to parse store " + utf8::from_path(path) + ": not a JSON object"};
    }
  }
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<SettingsStore>(
      new SettingsStore(std::move(path), std::move(data), clock, autosave_delay));
}

SettingsStore::SettingsStore(fs::path path, Json data, Clock& clock, std::chrono::milliseconds autosave_delay)
    : path_(std::move(path)), clock_(clock), autosave_delay_(autosave_delay), data_(std::move(data)) {
  // Started in the body, when the mutexes and flags the loop uses are already constructed.
  autosaver_ = std::thread([this] { autosave_loop(); });
}

SettingsStore::~SettingsStore() {
  bool pending = false;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Read under the same lock that sets stopping_: the loop either has taken the due time and
    // finishes that save before the join, or leaves it here for the save below.
    pending = autosave_due_.has_value();
  }
  changed_.notify_all();
  autosaver_.join();
  if (pending) (void)save();
}

void SettingsStore::autosave_loop() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return stopping_ || autosave_due_.has_value(); });
    if (stopping_) return;
    const auto due = *autosave_due_;
    // A set within the wait moves the due time: the wait starts again from the new one.
    const bool interrupted =
        clock_.wait_until(lock, changed_, due, [&] { return stopping_ || autosave_due_ != due; });
    if (stopping_) return;
    if (interrupted) continue;
    // Cleared before the save, so a set that arrives during the write schedules another one.
    autosave_due_.reset();
    // save() takes this mutex again through snapshot(), so holding it here would deadlock; it also
    // lets readers go on during the write.
    lock.unlock();
    (void)save();  // nobody to report to; the next save tries again
    lock.lock();
  }
}

std::optional<Json> SettingsStore::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return *it;
}

bool SettingsStore::has(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return data_.contains(key);
}

void SettingsStore::set(const std::string& key, Json value) {
  {
    std::lock_guard lock(mutex_);
    data_[key] = std::move(value);
    autosave_due_ = clock_.now() + autosave_delay_;
  }
  changed_.notify_all();
}

Json SettingsStore::snapshot() const {
  std::lock_guard lock(mutex_);
  return data_;
}

Result<void> SettingsStore::write_file(const Json& data) {
  // With the replace handler, invalid UTF-8 in a string is written as the replacement character
  // instead of throwing.
  return write_file_atomically(path_, data.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
}

Result<void> SettingsStore::save() {
  std::lock_guard saving(save_mutex_);
  // The snapshot is taken with the save mutex already held; taken earlier, it could be written
  // after a newer one.
  return write_file(snapshot());
}

Result<void> SettingsStore::commit(const std::vector<std::pair<std::string, Json>>& changes) {
  std::lock_guard saving(save_mutex_);
  std::vector<std::optional<Json>> previous;
  Json data;
  {
    // Held only while memory changes, not during the write, so other threads can get and set
    // meanwhile.
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : changes) {
      auto it = data_.find(key);
      // One entry per change, at the same index; none means the key was absent and has to be
      // erased on undo.
      previous.push_back(it == data_.end() ? std::nullopt : std::optional<Json>(*it));
      data_[key] = value;
    }
    data = data_;
  }
  auto written = write_file(data);
  if (written.ok()) return written;
  std::lock_guard lock(mutex_);
  // Back to front, so a key given twice ends with the value it had before the first change. A key
  // that another writer changed meanwhile keeps that writer's value.
  for (std::size_t i = changes.size(); i-- > 0;) {
    // With k at 0 and changes k=1, k=2, the saved values are 0 and 1: undoing the second gives 1,
    // undoing the first gives 0.
    auto it = data_.find(changes[i].first);
    if (it == data_.end() || *it != changes[i].second) continue;
    if (previous[i]) {
      data_[changes[i].first] = *previous[i];
    } else {
      data_.erase(changes[i].first);
    }
  }
  return written;
}

StorePlugin::StorePlugin(Clock& clock, std::chrono::milliseconds autosave_delay)
    : clock_(clock), autosave_delay_(autosave_delay) {}

Result<std::shared_ptr<SettingsStore>> StorePlugin::open(const fs::path& path) {
  std::error_code ec;
  // Different spellings of a path must share one store, or each would overwrite the other's file:
  // "a/../b.json" and "b.json" give the same key.
  fs::path key = fs::absolute(path, ec).lexically_normal();
  if (ec) key = path.lexically_normal();
  // Held through the load, so two threads opening a path for the first time get the same store.
  std::lock_guard lock(mutex_);
  if (auto it = stores_.find(key); it != stores_.end()) return it->second;
  auto loaded = SettingsStore::load(path, clock_, autosave_delay_);
  if (!loaded.ok()) return loaded;
  stores_.emplace(key, loaded.value());
  return loaded;
}

std::optional<Json> store_value(const OpenStore& store, const std::string& key) {
  if (!store.ok()) return std::nullopt;
  return store.value()->get(key);
}

}  // namespace vellorand::settings
