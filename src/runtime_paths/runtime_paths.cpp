/*
 * Resolves the command-line options, the development root and the system's folders into one record
 * of paths: an explicit option wins, then a folder under the root, then the application-data
 * folder. The getters read the cached record, or resolve afresh while nothing is cached. The
 * history database and recordings getters look at their own environment variable first, and
 * without one the recordings folder follows the history database. The containment check at the end
 * compares paths by text first and asks the disk where text cannot settle it.
 */
#include "runtime_paths/runtime_paths.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <system_error>

#include "base/debug_text.h"
#include "base/env.h"
#include "base/ids.h"
#include "base/once_cell.h"
#include "base/utf8.h"
#include "platform/text_encoding.h"

namespace vellorand::runtime_paths {

namespace fs = std::filesystem;

namespace {

// These values index both kOptions and the scan result, so the two lists must keep the same order.
// The custom-path test in resolve_runtime_storage_paths also relies on kConfigDir to kApiKeyTarget
// being one unbroken run.
enum Option {
  kProfileRoot,
  kConfigDir,
  kDataDir,
  kLogDir,
  kStorePath,
  kHistoryDbPath,
  kRecordingsDir,
  kApiKeyTarget
};
constexpr std::array<std::string_view, 8> kOptions = {
    "--vellorand-profile-root",   "--vellorand-config-dir",     "--vellorand-data-dir",
    "--vellorand-log-dir",        "--vellorand-store-path",     "--vellorand-history-db-path",
    "--vellorand-recordings-dir", "--vellorand-api-key-target",
};

std::string join(std::string_view folder, std::string_view name) {
  return utf8::from_path(utf8::to_path(folder) / utf8::to_path(name));
}

// Left as typed: absolute paths, "//" or "\\" shares, and drive paths such as "C:/x" or "C:\x", whose
// text keeps its meaning whatever the platform's own syntax says.
bool keeps_its_text(const std::string& text) {
  if (utf8::to_path(text).is_absolute()) return true;
  if (text.starts_with("//") || text.starts_with("\\\\")) return true;
  return text.size() >= 3 && text[1] == ':' && (text[2] == '/' || text[2] == '\\');
}

std::string make_absolute(const std::string& text, const std::optional<fs::path>& working_folder) {
  if (keeps_its_text(text) || !working_folder) return text;
  return utf8::from_path(*working_folder / utf8::to_path(text));
}

void make_absolute(std::optional<std::string>& text, const std::optional<fs::path>& working_folder) {
  if (text) *text = make_absolute(*text, working_folder);
}

OnceCell<RuntimeStoragePaths>& cache() {
  static auto* instance =
      new OnceCell<RuntimeStoragePaths>();  // never destroyed: threads may read it during exit
  return *instance;
}

// Blanks are trimmed only to judge whether the value is empty; the text itself is returned as set,
// because a path may really begin or end with a space.
std::optional<std::string> nonblank_env_untrimmed(const char* name) {
  auto value = env::env_var(name);
  if (!value || !platform::is_valid_utf8(*value) || env::trim_unicode(*value).empty()) return std::nullopt;
  return value;
}

// `path` minus a trailing separator, so "a/b/" and "a/b" compare alike.
fs::path without_trailing_separator(fs::path path) {
  // A bare root such as "/" has no relative part and is kept whole.
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return path;
}

// Comparing whole components keeps "/a/bc" out of "/a/b", which a plain text prefix would let in:
// "/" and "a" match, then "bc" differs from "b". Equal paths count as a match.
bool starts_with_components(const fs::path& path, const fs::path& folder) {
  const fs::path a = without_trailing_separator(path);
  const fs::path b = without_trailing_separator(folder);
  auto ai = a.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
    if (ai == a.end() || *ai != *bi) return false;
  }
  return true;
}

bool has_parent_step(const fs::path& path) {
  return std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
}

}  // namespace

json::OrderedJson to_json(const RuntimeStoragePaths& p) {
  json::OrderedJson out = json::OrderedJson::object();
  out["using_custom_paths"] = p.using_custom_paths;
  out["profile_root"] = json::value_or_null<json::OrderedJson>(p.profile_root);
  out["config_dir"] = json::value_or_null<json::OrderedJson>(p.config_dir);
  out["data_dir"] = json::value_or_null<json::OrderedJson>(p.data_dir);
  out["log_dir"] = json::value_or_null<json::OrderedJson>(p.log_dir);
  out["store_path"] = p.store_path;
  out["history_db_path"] = json::value_or_null<json::OrderedJson>(p.history_db_path);
  out["recordings_dir"] = json::value_or_null<json::OrderedJson>(p.recordings_dir);
  out["api_key_target"] = p.api_key_target;
  return out;
}

std::string debug_text(const RuntimeStoragePaths& p) {
  return std::string("RuntimeStoragePaths { using_custom_paths: ") +
         (p.using_custom_paths ? "true" : "false") +
         ", profile_root: " + debug_text::debug_optional(p.profile_root) +
         ", config_dir: " + debug_text::debug_optional(p.config_dir) +
         ", data_dir: " + debug_text::debug_optional(p.data_dir) +
         ", log_dir: " + debug_text::debug_optional(p.log_dir) +
         ", store_path: " + debug_text::quoted(p.store_path) +
         ", history_db_path: " + debug_text::debug_optional(p.history_db_path) +
         ", recordings_dir: " + debug_text::debug_optional(p.recordings_dir) +
         ", api_key_target: " + debug_text::quoted(p.api_key_target) + " }";
}

StorageSystem current_storage_system(platform::PlatformFolders& folders, platform::PackageIdentity& package) {
  StorageSystem system;
  system.local_app_data = folders.local_app_data();
  system.package_family_name = package.package_family_name();
  std::error_code ec;
  // The error-code form does not throw when the folder cannot be read; working_folder then stays
  // empty and relative paths are left as typed.
  auto cwd = fs::current_path(ec);
  if (!ec) system.working_folder = cwd;
  system.temp_folder = folders.temp_dir();
  return system;
}

std::optional<fs::path> app_data_folder(const StorageSystem& system) {
  if (system.package_family_name && !system.package_family_name->empty()) {
    // A packaged process without an application-data folder gets none; it does not fall through to
    // the identifier folder.
    if (!system.local_app_data) return std::nullopt;
    return *system.local_app_data / "Packages" / *system.package_family_name / "LocalState";
  }
  if (!system.local_app_data || system.local_app_data->empty()) return std::nullopt;
  return *system.local_app_data / kAppIdentifier;
}

std::optional<std::string> default_storage_root(const DevIdentity& identity, const StorageSystem& system) {
  // A given profile root is left out here because resolution takes it from the arguments itself.
  if (!identity.dev || identity.profile_root) return std::nullopt;
  if (!system.local_app_data || system.local_app_data->empty()) return std::nullopt;
  return utf8::from_path(*system.local_app_data / (std::string(kAppIdentifier) + ".dev"));
}

std::optional<std::string> default_storage_root() {
  return default_storage_root(dev_identity(), current_storage_system());
}

// The target depends on the exact text of the path, so changing how the store path is written,
// even for the same file, selects a different credential entry.
std::string scoped_credential_target(std::string_view store_path) {
  return std::string(kDefaultCredentialTarget) + "::" + ids::hex(ids::fnv1a64(store_path), 16);
}

RuntimeStoragePaths resolve_runtime_storage_paths(std::span<const std::string> native_args,
                                                  const std::optional<std::string>& default_root,
                                                  const StorageSystem& system) {
  std::vector<std::string> args;
  args.reserve(native_args.size());
  // Converted and trimmed here, so callers must pass the native arguments, with the program path
  // still in first place.
  for (const auto& arg : native_args) args.push_back(argument_text(arg));
  auto given = scan_options(args, kOptions);
  const bool any_option =
      std::any_of(given.begin(), given.end(), [](const auto& v) { return v.has_value(); });

  RuntimeStoragePaths p;
  std::optional<std::string> root = given[kProfileRoot];
  // The development root applies only when no storage option is given at all:
  // "--vellorand-log-dir=/x" alone is enough to drop it and bring back the application-data folder
  // for the rest.
  if (!root && !any_option && default_root) root = default_root;

  if (root) {
    p.using_custom_paths = true;
    p.profile_root = root;
    // Each folder can be overridden by itself: with root "/p" and only a data option "/d", the
    // configuration stays in "/p/config" and the logs in "/p/logs" while the data goes to "/d".
    p.config_dir = given[kConfigDir].value_or(join(*root, "config"));
    p.data_dir = given[kDataDir].value_or(join(*root, "data"));
    p.log_dir = given[kLogDir].value_or(join(*root, "logs"));
  } else {
    // No profile root was given in this branch, so these tests cover the remaining options. The
    // range stops before kApiKeyTarget, which is why that one is tested separately. Any of them
    // also switches the credential to a scoped target below, unless a target is named outright.
    p.using_custom_paths = std::any_of(given.begin() + kConfigDir, given.begin() + kApiKeyTarget,
                                       [](const auto& v) { return v.has_value(); }) ||
                           given[kApiKeyTarget].has_value();
    const auto app_data = app_data_folder(system);
    const auto folder = app_data ? std::optional<std::string>(utf8::from_path(*app_data)) : std::nullopt;
    p.config_dir = given[kConfigDir] ? given[kConfigDir] : folder;
    p.data_dir = given[kDataDir] ? given[kDataDir] : folder;
    // Only the fallback adds "logs"; a folder given by option is used as it is.
    p.log_dir =
        given[kLogDir] ? given[kLogDir] : (folder ? std::optional(join(*folder, "logs")) : std::nullopt);
  }

  // Follows the configuration folder chosen above, so moving that folder moves the store too. With
  // no folder at all the bare file name remains, and is later placed in the working folder.
  p.store_path = given[kStorePath].value_or(p.config_dir ? join(*p.config_dir, kStoreFileName)
                                                         : std::string(kStoreFileName));
  p.history_db_path = given[kHistoryDbPath];
  // The database and the recordings both hang on the data folder, and stay absent when there is
  // none and no option names them.
  if (!p.history_db_path && p.data_dir) p.history_db_path = join(*p.data_dir, kHistoryDbFileName);
  p.recordings_dir = given[kRecordingsDir];
  if (!p.recordings_dir && p.data_dir) p.recordings_dir = join(*p.data_dir, kRecordingsFolderName);
  if (given[kApiKeyTarget]) {
    p.api_key_target = *given[kApiKeyTarget];
  } else {
    // Hashed before the store path is made absolute: a relative path counts as typed.
    p.api_key_target =
        p.using_custom_paths ? scoped_credential_target(p.store_path) : std::string(kDefaultCredentialTarget);
  }

  // This must come after the credential target is computed, since the hash is taken over the store
  // path as it stood before. Absent paths stay absent.
  make_absolute(p.profile_root, system.working_folder);
  make_absolute(p.config_dir, system.working_folder);
  make_absolute(p.data_dir, system.working_folder);
  make_absolute(p.log_dir, system.working_folder);
  p.store_path = make_absolute(p.store_path, system.working_folder);
  make_absolute(p.history_db_path, system.working_folder);
  make_absolute(p.recordings_dir, system.working_folder);
  return p;
}

bool cache_runtime_storage_paths(RuntimeStoragePaths paths) {
  return cache().set(std::move(paths));
}

RuntimeStoragePaths runtime_storage_paths() {
  // Until the record is cached each call resolves again, so its answer can change with the working
  // folder or the identity set in between.
  if (auto cached = cache().get()) return *cached;
  return resolve_runtime_storage_paths(native_process_args(), default_storage_root(),
                                       current_storage_system());
}

fs::path settings_store_path() {
  return utf8::to_path(runtime_storage_paths().store_path);
}

std::optional<fs::path> runtime_log_dir() {
  auto dir = runtime_storage_paths().log_dir;
  return dir ? std::optional<fs::path>(utf8::to_path(*dir)) : std::nullopt;
}

fs::path history_db_path(const std::optional<std::string>& env_value, const RuntimeStoragePaths& paths,
                         const StorageSystem& system) {
  // The variable's text is used directly, so a relative value stays relative, unlike the paths in
  // the record.
  if (env_value && !env::trim_unicode(*env_value).empty()) return utf8::to_path(*env_value);
  if (paths.history_db_path) return utf8::to_path(*paths.history_db_path);
  if (system.local_app_data) return *system.local_app_data / kAppIdentifier / kHistoryDbFileName;
  return system.temp_folder / kFallbackHistoryDbName;
}

fs::path history_db_path() {
  return history_db_path(nonblank_env_untrimmed("VELLORAND_HISTORY_DB_PATH"), runtime_storage_paths(),
                         current_storage_system());
}

fs::path recordings_dir(const std::optional<std::string>& env_value, const fs::path& history_db,
                        const StorageSystem& system) {
  if (env_value && !env::trim_unicode(*env_value).empty()) return utf8::to_path(*env_value);
  // "/d/history.db" gives "/d/audio_records". A bare file name has no parent folder and falls to
  // the temporary folder.
  if (history_db.has_parent_path()) return history_db.parent_path() / kRecordingsFolderName;
  return system.temp_folder / kRecordingsFolderName;
}

fs::path recordings_dir() {
  return recordings_dir(nonblank_env_untrimmed("VELLORAND_RECORDINGS_DIR"), history_db_path(),
                        current_storage_system());
}

bool is_within_folder(const fs::path& path, const fs::path& folder) {
  // An empty path would otherwise be taken relative to the working folder and could appear to
  // match.
  if (path.empty() || folder.empty()) return false;
  std::error_code ec;
  const fs::path abs_path = fs::absolute(path, ec);
  if (ec) return false;
  const fs::path abs_folder = fs::absolute(folder, ec);
  if (ec) return false;
  // The text is compared first so that a file which does not exist yet can still be placed inside
  // the folder.
  if (starts_with_components(abs_path.lexically_normal(), abs_folder.lexically_normal())) {
    if (!has_parent_step(path)) return true;
    // "in/link/../x" is "in/x" in the text but wherever the link points on disk: the disk decides.
    const fs::path real_path = fs::weakly_canonical(abs_path, ec);
    if (ec) return false;
    // The folder is resolved as well, since a link on its own route would make the two differ.
    // weakly_canonical accepts a missing tail, so the file itself need not exist; any error counts
    // as outside.
    const fs::path real_folder = fs::weakly_canonical(abs_folder, ec);
    if (ec) return false;
    return starts_with_components(real_path, real_folder);
  }
  // The text says outside, but a link can still lead in: "/link/x" is inside "/rec" when "/link"
  // points there. canonical fails on a missing path, so both must exist for a true answer.
  const fs::path canonical_path = fs::canonical(abs_path, ec);
  if (ec) return false;
  const fs::path canonical_folder = fs::canonical(abs_folder, ec);
  if (ec) return false;
  return starts_with_components(canonical_path, canonical_folder);
}

bool is_within_recordings_dir(const fs::path& path) {
  return is_within_folder(path, recordings_dir());
}

}  // namespace vellorand::runtime_paths
