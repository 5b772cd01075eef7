/*
 * Gathers the build constants, the app version and two platform queries into the identity the page
 * is shown. Constants arrive as raw text from the build, are trimmed by build_constant_text, and
 * reach the reply of to_json as text or null.
 */
#include "settings/runtime_identity.h"

#include "base/env.h"
#include "build_info.h"

namespace vellorand::settings {

BuildConstants embedded_build_constants() {
  // Filled by position: all six members are string views, so a swapped pair would still compile
  // and report the wrong fact.
  return BuildConstants{build_info::kReleaseTag,      build_info::kGitRef,
                        build_info::kGitSha,          build_info::kBuildRunId,
                        build_info::kBuildRunAttempt, build_info::kBuildArtifactName};
}

json::OrderedJson to_json(const RuntimeIdentity& id) {
  json::OrderedJson out = json::OrderedJson::object();
  out["app_version"] = id.app_version;
  out["platform"] = id.platform;
  out["release_tag"] = json::value_or_null<json::OrderedJson>(id.release_tag);
  out["git_ref"] = json::value_or_null<json::OrderedJson>(id.git_ref);
  out["git_sha"] = json::value_or_null<json::OrderedJson>(id.git_sha);
  out["build_run_id"] = json::value_or_null<json::OrderedJson>(id.build_run_id);
  out["build_run_attempt"] = json::value_or_null<json::OrderedJson>(id.build_run_attempt);
  out["build_artifact_name"] = json::value_or_null<json::OrderedJson>(id.build_artifact_name);
  return out;
}

std::optional<std::string> build_constant_text(std::optional<std::string_view> constant) {
  if (!constant) return std::nullopt;
  // Blank counts as not supplied: " v1 " gives "v1", while "  " gives none and so null in the
  // reply.
  const std::string_view trimmed = env::trim_unicode(*constant);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

RuntimeIdentity runtime_identity(std::string_view app_version, const BuildConstants& c) {
  // The platform field is not set here and keeps its default "windows". The text is copied, so the
  // result does not depend on the views it was made from.
  RuntimeIdentity id;
  id.app_version = std::string(app_version);
  id.release_tag = build_constant_text(c.release_tag);
  id.git_ref = build_constant_text(c.git_ref);
  id.git_sha = build_constant_text(c.git_sha);
  id.build_run_id = build_constant_text(c.build_run_id);
  id.build_run_attempt = build_constant_text(c.build_run_attempt);
  id.build_artifact_name = build_constant_text(c.build_artifact_name);
  return id;
}

bool is_packaged_app_process(platform::PackageIdentity& identity) {
  return identity.has_package_identity();
}

std::string api_key_storage_mode(const platform::CredentialStore& vault) {
  return vault.storage_mode();
}

}  // namespace vellorand::settings
