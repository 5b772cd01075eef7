// A real settings store in a temporary folder, as the store plug-in opens it, with the faults the
// shell's handlers must survive.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "base/clock.h"
#include "settings/store.h"
#include "startup/window_events.h"
#include "support/temp_dir.h"

namespace vellorand::testing {

class StoreFile {
 public:
  StoreFile() { restart(); }

  // The program ends (its store writes what it still holds) and starts again, with the file's content
  // replaced in between when `content` is given.
  void restart(std::optional<json::Json> content = std::nullopt) {
    plugin_.reset();
    if (content) write(*content);
    plugin_ = std::make_unique<settings::StorePlugin>(clock_, std::chrono::milliseconds(100));
  }

  settings::OpenStore open() {
    ++opens;
    return plugin_->open(path());
  }
  startup::StoreOpener opener() {
    return [this] { return open(); };
  }

  // Before the first open only; later, replace the file through restart().
  void write(const json::Json& content) { dir_.write("settings.json", content.dump()); }
  // What a reader of the file sees.
  std::optional<json::Json> saved(const std::string& key) const {
    if (!std::filesystem::exists(path())) return std::nullopt;
    auto doc = json::parse_strict(TempDir::read(path()));
    auto it = doc.find(key);
    if (it == doc.end()) return std::nullopt;
    return *it;
  }
  // The file cannot be loaded any more (a new plug-in fails to open it).
  void corrupt() { dir_.write("settings.json", "{not json"); }
  // Saving fails: a folder with something in it stands where the file is written.
  void block_saves() {
    std::filesystem::remove(path());
    dir_.write("settings.json/occupied", "x");
  }

  std::filesystem::path path() const { return dir_.path() / "settings.json"; }
  int opens = 0;

 private:
  TempDir dir_;
  FakeClock clock_;  // the automatic save waits on it, so only explicit saves reach the file
  std::unique_ptr<settings::StorePlugin> plugin_;
};

}  // namespace vellorand::testing
