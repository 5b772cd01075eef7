// The shell's plug-ins other than the settings store: notifications, dialogs, the updater hook, window
// state and the log sink. Each is an interface so a desktop shell can serve it for real; the headless
// shell's versions record what was asked and answer from a script.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json_io.h"
#include "base/result.h"

namespace vellorand::shell {

// Desktop notifications. Any thread.
class Notifications {
 public:
  virtual ~Notifications() = default;
  virtual Result<void> show(const std::string& title, const std::string& body) = 0;
};

class HeadlessNotifications final : public Notifications {
 public:
  struct Shown {
    std::string title;
    std::string body;
  };
  Result<void> show(const std::string& title, const std::string& body) override;
  std::vector<Shown> shown() const;
  // The next show() calls fail with this text (none: they succeed again).
  void fail_with(std::optional<std::string> error);

 private:
  mutable std::mutex mutex_;  // guards shown_, failure_
  std::vector<Shown> shown_;
  std::optional<std::string> failure_;
};

// Native dialogs asked for by the page. Main thread.
class Dialogs {
 public:
  enum class MessageKind { Info, Warning, Error };
  enum class Buttons { Ok, OkCancel, YesNo };
  struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
  };
  struct FileOptions {
    std::optional<std::string> title;
    std::optional<std::string> default_path;
    std::vector<FileFilter> filters;
    bool multiple = false;
    bool directory = false;
  };

  virtual ~Dialogs() = default;
  // True when the user confirmed (Ok / Yes).
  virtual bool message(const std::string& title, const std::string& text, MessageKind kind,
                       Buttons buttons) = 0;
  // The chosen paths; empty when cancelled.
  virtual std::vector<std::string> open(const FileOptions& options) = 0;
  virtual std::optional<std::string> save(const FileOptions& options) = 0;
};

// No one is there to answer: a plain message counts as seen, a question as declined, a file choice as
// cancelled. What was asked is kept for the tests.
class HeadlessDialogs final : public Dialogs {
 public:
  struct Asked {
    std::string kind;  // "message", "open", "save"
    std::string title;
    std::string text;
  };
  bool message(const std::string& title, const std::string& text, MessageKind kind, Buttons buttons) override;
  std::vector<std::string> open(const FileOptions& options) override;
  std::optional<std::string> save(const FileOptions& options) override;

  std::vector<Asked> asked() const;

 private:
  mutable std::mutex mutex_;  // guards everything below
  std::vector<Asked> asked_;
};

// The updater plug-in's settings (from the configuration) and the hook through which the update
// check and install are plugged in once they exist.
struct UpdaterSettings {
  std::string pubkey;
  std::vector<std::string> endpoints;
  std::string windows_install_mode;
};

class UpdaterBackend {
 public:
  virtual ~UpdaterBackend() = default;
  // The page's updater calls ("check", "download", "install", "download_and_install"); any thread.
  virtual Result<json::OrderedJson> call(const std::string& command, const json::Json& args) = 0;
};

// Which windows the window-state plug-in saves and restores, and where.
struct WindowStateOptions {
  std::string file_name = ".window-state.json";
  std::vector<std::string> denylist;
  std::function<bool(const std::string& label)> filter;  // true: the window's state is kept
  std::filesystem::path folder;                          // empty: the shell's own folder for the identifier

  // The file, in `folder` or else in the shell's own; empty when neither is known.
  std::filesystem::path file_in(const std::filesystem::path& shell_folder) const {
    const auto& dir = folder.empty() ? shell_folder : folder;
    return dir.empty() ? std::filesystem::path() : dir / file_name;
  }

  bool keeps(const std::string& label) const {
    return (!filter || filter(label)) && std::find(denylist.begin(), denylist.end(), label) == denylist.end();
  }
};

}  // namespace vellorand::shell
