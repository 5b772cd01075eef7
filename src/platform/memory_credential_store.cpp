#include <map>
#include <mutex>

#include "platform/credentials.h"

namespace vellorand::platform {
namespace {

// Held only in this process: what a session without a Secret Service gets, and what tests use.
class MemoryCredentialStore final : public CredentialStore {
 public:
  OsResult<std::string> read(std::string_view target) override {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(std::string(target));
    if (it == entries_.end()) return os_error(kErrorNotFound);
    return it->second;
  }
  OsStatus write(std::string_view target, std::string_view blob) override {
    std::lock_guard lock(mutex_);
    entries_[std::string(target)] = std::string(blob);
    return {};
  }
  OsStatus remove(std::string_view target) override {
    std::lock_guard lock(mutex_);
    if (entries_.erase(std::string(target)) == 0) return os_error(kErrorNotFound);
    return {};
  }
  std::string storage_mode() const override { return "memory"; }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> entries_;  // guarded by mutex_
};

}  // namespace

std::unique_ptr<CredentialStore> make_memory_credential_store() {
  return std::make_unique<MemoryCredentialStore>();
}

}  // namespace vellorand::platform
