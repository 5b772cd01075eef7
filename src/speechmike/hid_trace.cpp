#include "speechmike/hid_trace.h"

#include <unistd.h>

#include <mutex>
#include <string>

#include "base/env.h"
#include "base/native_file.h"

namespace vellorand::speechmike {

namespace {

// Never destroyed: the listener thread may still trace while the process exits.
std::mutex& folder_mutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

std::optional<std::filesystem::path>& folder_slot() {
  static auto* folder = new std::optional<std::filesystem::path>();
  return *folder;
}

}  // namespace

bool hid_trace_enabled() {
  return env::env_switch("VELLORAND_HID_TRACE");
}

void set_hid_trace_folder(std::optional<std::filesystem::path> folder) {
  std::lock_guard lock(folder_mutex());
  folder_slot() = std::move(folder);
}

std::optional<std::filesystem::path> hid_trace_path() {
  std::lock_guard lock(folder_mutex());
  if (!folder_slot()) return std::nullopt;
  return *folder_slot() / kHidTraceFileName;
}

void append_hid_trace(std::string_view line) {
  const auto path = hid_trace_path();
  if (!path) return;
  // A link planted at the path must not redirect the appends; a new file is the user's only.
  const int fd = open_file(*path, FileOpen::append_private);
  if (fd < 0) return;
  std::string text(line);
  text += '\n';
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

}  // namespace vellorand::speechmike
