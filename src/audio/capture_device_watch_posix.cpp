#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "audio/capture_device_watch.h"
#include "base/env.h"

namespace vellorand::audio {
namespace {

namespace fs = std::filesystem;

// ALSA's configuration files: ALSA_CONFIG_PATH's, or alsa.conf and those it reads by default.
std::vector<fs::path> alsa_configuration() {
  std::vector<fs::path> paths;
  if (const auto configured = env::env_nonblank("ALSA_CONFIG_PATH")) {
    std::string_view rest = *configured;
    while (!rest.empty()) {
      const size_t colon = rest.find(':');
      if (colon != 0) paths.emplace_back(std::string(rest.substr(0, colon)));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return paths;
  }
  paths = {"/usr/share/alsa/alsa.conf", "/usr/share/alsa/alsa.conf.d", "/etc/alsa/conf.d",
           "/etc/asound.conf"};
  if (const char* home = std::getenv("HOME")) {
    paths.emplace_back(fs::path(home) / ".asoundrc");
    paths.emplace_back(fs::path(home) / ".config/alsa/asoundrc");
  }
  return paths;
}

// One line per file: its path, identity, size and time of change; a folder's own entries too (a card's
// devices appear in /dev/snd itself, so one level is enough).
void describe(const fs::path& path, std::string& out, bool with_entries = true) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return;
  out += path.native() + ' ' + std::to_string(info.st_dev) + ':' + std::to_string(info.st_ino) + ' ' +
         std::to_string(info.st_size) + ' ' + std::to_string(info.st_mtim.tv_sec) + '.' +
         std::to_string(info.st_mtim.tv_nsec) + '\n';
  if (!with_entries || !S_ISDIR(info.st_mode)) return;
  std::vector<fs::path> entries;
  std::error_code error;
  for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error))
    entries.push_back(it->path());
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries) describe(entry, out, false);
}

class AlsaDeviceFiles final : public CaptureDeviceWatch {
 public:
  bool outdated() override {
    std::string now;
    describe("/dev/snd", now);
    for (const auto& path : alsa_configuration()) describe(path, now);
    if (seen_ && now == last_) return false;
    seen_ = true;
    last_ = std::move(now);
    return true;
  }

 private:
  bool seen_ = false;
  std::string last_;
};

}  // namespace

std::unique_ptr<CaptureDeviceWatch> watch_capture_devices() {
  return std::make_unique<AlsaDeviceFiles>();
}

}  // namespace vellorand::audio
