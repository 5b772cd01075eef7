// In-test stand-ins for the system services the settings use.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "settings/system_services.h"

namespace vellorand::settings::testing {

class FakeCredentials final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view target) override {
    ++reads;
    if (fail_read) return Err{"Element not found (read failure)"};
    auto it = secrets.find(std::string(target));
    if (it == secrets.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Result<void> write(std::string_view target, std::string_view secret) override {
    if (writes_before_failure == 0) return Err{"The credential could not be written"};
    if (writes_before_failure > 0) --writes_before_failure;
    secrets[std::string(target)] = std::string(secret);
    return {};
  }
  Result<void> remove(std::string_view target) override {
    if (fail_remove) return Err{"The credential could not be deleted"};
    secrets.erase(std::string(target));
    return {};
  }

  std::map<std::string, std::string> secrets;
  bool fail_read = false;
  bool fail_remove = false;
  int writes_before_failure = -1;  // -1: never fails
  int reads = 0;
};

class FakeRunValue final : public RunValue {
 public:
  bool exists() const override { return present; }
  bool present = false;
};

class FakeComputerName final : public ComputerName {
 public:
  std::optional<std::string> host_name() const override {
    ++calls;
    return name;
  }
  std::optional<std::string> name;
  mutable int calls = 0;
};

class FakePackage final : public PackageIdentity {
 public:
  std::optional<std::string> package_full_name() const override { return full_name; }
  std::optional<std::string> full_name;
};

}  // namespace vellorand::settings::testing
