// The system facilities the settings need: the credential vault, the per-user Run value, the
// computer's name and the packaged identity. Implementations come from the platform layer; tests pass fakes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace vellorand::settings {

// Windows Credential Manager: one generic credential per target name. Callable from any thread.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The secret stored under `target`, none when there is none; an error for any other failure.
  virtual Result<std::optional<std::string>> read(std::string_view target) = 0;
  virtual Result<void> write(std::string_view target, std::string_view secret) = 0;
  // Removing a target that holds nothing succeeds.
  virtual Result<void> remove(std::string_view target) = 0;
};

// The per-user Run value "Vellorand" that starts the program at login.
class RunValue {
 public:
  virtual ~RunValue() = default;
  // True when the value exists as text (REG_SZ), whatever its data; any failure reads as false.
  virtual bool exists() const = 0;
};

// The computer's physical DNS host name (GetComputerNameExW), none when the query fails.
class ComputerName {
 public:
  virtual ~ComputerName() = default;
  virtual std::optional<std::string> host_name() const = 0;
};

// Packaged-application identity (GetCurrentPackageFullName): none for a process without one.
class PackageIdentity {
 public:
  virtual ~PackageIdentity() = default;
  virtual std::optional<std::string> package_full_name() const = 0;
};

}  // namespace vellorand::settings
