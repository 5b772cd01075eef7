// Scriptable stand-ins for the platform facts: a package identity and a computer name set by the test.
#pragma once

#include <mutex>

#include "platform/computer_name.h"
#include "platform/package_identity.h"

namespace vellorand::platform::sim {

class SimPackageIdentity final : public PackageIdentity {
 public:
  // A family name makes the process packaged; none makes it unpackaged.
  void set_family_name(std::optional<std::string> family) {
    std::lock_guard lock(mutex_);
    family_ = std::move(family);
  }
  bool has_package_identity() override {
    std::lock_guard lock(mutex_);
    return family_.has_value();
  }
  std::optional<std::string> package_family_name() override {
    std::lock_guard lock(mutex_);
    if (!family_ || family_->empty()) return std::nullopt;
    return family_;
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> family_;  // guarded by mutex_
};

class SimComputerName final : public ComputerName {
 public:
  explicit SimComputerName(std::optional<std::string> name = "SIM-PC") : name_(std::move(name)) {}
  void set(std::optional<std::string> name) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
  }
  std::optional<std::string> physical_dns_hostname() override {
    std::lock_guard lock(mutex_);
    return name_;
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> name_;  // guarded by mutex_
};

}  // namespace vellorand::platform::sim
