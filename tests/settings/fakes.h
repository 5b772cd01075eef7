// In-test platform services with the failures the settings must survive.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/computer_name.h"
#include "platform/credentials.h"
#include "platform/package_identity.h"
#include "platform/run_value.h"
#include "platform/text_encoding.h"

namespace vellorand::settings::testing {

// Keeps keys as text for the assertions; the vault itself holds UTF-16LE blobs, as on Windows.
class FakeCredentials final : public platform::CredentialStore {
 public:
  platform::OsResult<std::string> read(std::string_view target) override {
    ++reads;
    // The failure comes before the lookup, so even a missing target reports access denied; reads
    // has already counted the call.
    if (fail_read) return platform::os_error(platform::kErrorAccessDenied);
    auto it = blobs.find(std::string(target));
    if (it == blobs.end()) return platform::os_error(platform::kErrorNotFound);
    return it->second;
  }
  platform::OsStatus write(std::string_view target, std::string_view blob) override {
    // With 2, two writes pass and the third fails, as does each later one, because the count rests
    // at 0. Testing for 0 first keeps it from slipping to -1, which means no limit.
    if (writes_before_failure == 0) return platform::os_error(platform::kErrorNotEnoughMemory);
    if (writes_before_failure > 0) --writes_before_failure;
    blobs[std::string(target)] = std::string(blob);
    return {};
  }
  platform::OsStatus remove(std::string_view target) override {
    if (fail_remove) return platform::os_error(platform::kErrorAccessDenied);
    // erase returns how many entries went, so removing an absent target reports not-found instead
    // of success.
    if (blobs.erase(std::string(target)) == 0) return platform::os_error(platform::kErrorNotFound);
    return {};
  }
  std::string storage_mode() const override { return "fake"; }

  void put(const std::string& target, const std::string& key) {
    // Fills the map directly, so writes_before_failure is neither checked nor used up. The key
    // must convert to UTF-16, since the result is dereferenced at once.
    blobs[target] = platform::utf16_to_le_bytes(*platform::utf8_to_utf16(key));
  }
  // Bypasses read, so it works while fail_read is set and leaves reads alone.
  std::optional<std::string> key(const std::string& target) const {
    auto it = blobs.find(target);
    if (it == blobs.end()) return std::nullopt;
    return platform::utf16_to_utf8_lossy(platform::utf16_from_le_bytes(it->second));
  }

  std::map<std::string, std::string> blobs;
  bool fail_read = false;
  bool fail_remove = false;
  int writes_before_failure = -1;  // -1: never fails
  int reads = 0;
};

class FakeRunValue final : public platform::RunValue {
 public:
  bool exists(std::string_view name) override { return present && name == "Vellorand"; }
  // Reports success but leaves present as it was; a test sets that flag itself.
  platform::OsStatus set(std::string_view, std::string_view, const std::vector<std::string>&) override {
    return {};
  }
  platform::OsStatus remove(std::string_view) override { return {}; }
  bool present = false;
};

class FakeComputerName final : public platform::ComputerName {
 public:
  std::optional<std::string> physical_dns_hostname() override {
    // A call that finds no name is counted too.
    ++calls;
    return name;
  }
  std::optional<std::string> name;
  int calls = 0;
};

class FakePackage final : public platform::PackageIdentity {
 public:
  bool has_package_identity() override { return packaged; }
  std::optional<std::string> package_family_name() override { return std::nullopt; }
  bool packaged = false;
};

}  // namespace vellorand::settings::testing
