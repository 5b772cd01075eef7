// Facts about the running build that never change while it runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json_io.h"
#include "platform/credentials.h"
#include "platform/package_identity.h"

namespace vellorand::settings {

// The build constants as the build supplied them; empty text means "not supplied".
struct BuildConstants {
  std::string_view release_tag;
  std::string_view git_ref;
  std::string_view git_sha;
  std::string_view build_run_id;
  std::string_view build_run_attempt;
  std::string_view build_artifact_name;
};
BuildConstants embedded_build_constants();

struct RuntimeIdentity {
  std::string app_version;
  std::string platform = "windows";
  std::optional<std::string> release_tag;
  std::optional<std::string> git_ref;
  std::optional<std::string> git_sha;
  std::optional<std::string> build_run_id;
  std::optional<std::string> build_run_attempt;
  std::optional<std::string> build_artifact_name;

  bool operator==(const RuntimeIdentity&) const = default;
};

// Fields in declaration order, absent values as null.
json::OrderedJson to_json(const RuntimeIdentity& identity);

// The constant trimmed; none when it was not supplied or is blank.
std::optional<std::string> build_constant_text(std::optional<std::string_view> constant);

RuntimeIdentity runtime_identity(std::string_view app_version,
                                 const BuildConstants& constants = embedded_build_constants());

// Asked of the system on every call; any failure counts as not packaged.
bool is_packaged_app_process(platform::PackageIdentity& identity);

// How the service credential is kept: "windows-credential" on Windows; the substitute's name elsewhere.
std::string api_key_storage_mode(const platform::CredentialStore& vault);

}  // namespace vellorand::settings
