// Packaged-application identity: GetCurrentPackageFullName and GetCurrentPackageFamilyName. A build
// installed as an MSIX package keeps its data under LOCALAPPDATA\Packages\<family>\LocalState and takes
// updates from the store rather than from its own updater. On Linux the program is never packaged.
//
// Any thread, any time; each call asks the system again.
#pragma once

#include <optional>
#include <string>

namespace vellorand::platform {

class PackageIdentity {
 public:
  virtual ~PackageIdentity() = default;

  // GetCurrentPackageFullName(0, NULL) answered ERROR_INSUFFICIENT_BUFFER: the process has a package
  // identity. Any other answer (APPMODEL_ERROR_NO_PACKAGE, a failure, success) is false.
  virtual bool has_package_identity() = 0;

  // GetCurrentPackageFamilyName, sized by a first call: the family name without its NUL. None when the
  // process has no package, either call fails or the name is empty.
  virtual std::optional<std::string> package_family_name() = 0;
};

// The answer of a process without package identity (Linux, unpackaged Windows builds).
class NoPackageIdentity final : public PackageIdentity {
 public:
  bool has_package_identity() override { return false; }
  std::optional<std::string> package_family_name() override { return std::nullopt; }
};

}  // namespace vellorand::platform
