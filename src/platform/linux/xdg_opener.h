// Opener on Linux: xdg-open, started with posix_spawnp and an argument vector (never a shell), standard
// input from the null device. Paths are made absolute first, so no argument starts with "-". A reveal opens
// the folder that holds the path: xdg-open cannot select a file.
#pragma once

#include <chrono>
#include <string>

#include "platform/opener.h"

namespace vellorand::platform::linux_host {

struct XdgOpenerOptions {
  std::string program = "xdg-open";  // looked up on PATH
  // How long a link, folder or reveal waits for xdg-open. A child still running then has handed over to a
  // program that stays open: the wait stops and the child is reaped in the background.
  std::chrono::milliseconds wait_limit{5000};
};

class XdgOpener final : public Opener {
 public:
  explicit XdgOpener(XdgOpenerOptions options = {}) : options_(std::move(options)) {}

  OsResult<OpenOutcome> open_url(std::string_view url) override;
  OsResult<OpenOutcome> open_folder(const std::filesystem::path& folder) override;
  OsResult<OpenOutcome> reveal(const std::filesystem::path& path) override;
  OsStatus open_file(const std::filesystem::path& file) override;

 private:
  // Runs the program with one argument, both output pipes drained together, waiting up to the limit.
  OsResult<OpenOutcome> run(const std::string& argument);

  XdgOpenerOptions options_;
};

}  // namespace vellorand::platform::linux_host
