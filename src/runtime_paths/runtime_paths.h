// Where the program keeps its files (settings store, history database, recordings, logs) and under
// which target name it keeps the service credential. Resolved once at start-up and cached.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json_io.h"
#include "platform/package_identity.h"
#include "platform/platform_folders.h"
#include "runtime_paths/dev_identity.h"

namespace vellorand::runtime_paths {

inline constexpr std::string_view kAppIdentifier = "com.vellorand.desktop";
inline constexpr std::string_view kStoreFileName = "vellorand-store.json";
inline constexpr std::string_view kHistoryDbFileName = "history.db";
inline constexpr std::string_view kRecordingsFolderName = "audio_records";
inline constexpr std::string_view kDefaultCredentialTarget = "VellorandDesktopApiKey";
inline constexpr std::string_view kFallbackHistoryDbName = "vellorand-history.db";

// Every path is absolute text; see resolve_runtime_storage_paths.
struct RuntimeStoragePaths {
  bool using_custom_paths = false;
  std::optional<std::string> profile_root;
  std::optional<std::string> config_dir;
  std::optional<std::string> data_dir;
  std::optional<std::string> log_dir;
  std::string store_path;
  std::optional<std::string> history_db_path;
  std::optional<std::string> recordings_dir;
  std::string api_key_target;

  bool operator==(const RuntimeStoragePaths&) const = default;
};

// Keys in field order, absent values as null.
json::OrderedJson to_json(const RuntimeStoragePaths& paths);
// `RuntimeStoragePaths { using_custom_paths: false, profile_root: None, config_dir: Some("..."), ... }`
std::string debug_text(const RuntimeStoragePaths& paths);

// What resolution reads from the system besides the arguments.
struct StorageSystem {
  // The per-user application-data folder (Windows: LOCALAPPDATA); none when the system has none.
  std::optional<std::filesystem::path> local_app_data;
  // Set only when the process runs as a packaged application.
  std::optional<std::string> package_family_name;
  // None when the working folder cannot be read: relative paths then stay relative.
  std::optional<std::filesystem::path> working_folder;
  // Stands in for the last-resort "C:\Temp" folder.
  std::filesystem::path temp_folder;
};
StorageSystem current_storage_system(platform::PlatformFolders& folders, platform::PackageIdentity& package);
// The same from this machine's folders, unpackaged.
StorageSystem current_storage_system();

// The application-data folder A: the packaged folder, else the identifier folder, else none.
std::optional<std::filesystem::path> app_data_folder(const StorageSystem& system);

// The development root: only in development mode without a profile root.
std::optional<std::string> default_storage_root(const DevIdentity& identity, const StorageSystem& system);
std::optional<std::string> default_storage_root();

// Never fails. `native_args` holds the program path first.
RuntimeStoragePaths resolve_runtime_storage_paths(std::span<const std::string> native_args,
                                                  const std::optional<std::string>& default_root,
                                                  const StorageSystem& system);

// "VellorandDesktopApiKey::" + 16 hex digits of FNV-1a over the store path text.
std::string scoped_credential_target(std::string_view store_path);

// Caches the record for the process; a second call keeps the first value and returns false.
bool cache_runtime_storage_paths(RuntimeStoragePaths paths);
// The cached record, or a fresh (uncached) resolution from the process when nothing is cached.
RuntimeStoragePaths runtime_storage_paths();

std::filesystem::path settings_store_path();
std::optional<std::filesystem::path> runtime_log_dir();

// The history database: VELLORAND_HISTORY_DB_PATH (untrimmed, when not blank), the record's path,
// the identifier folder under the application-data folder, else the temporary-folder fallback.
std::filesystem::path history_db_path();
std::filesystem::path history_db_path(const std::optional<std::string>& env_value,
                                      const RuntimeStoragePaths& paths, const StorageSystem& system);

// The recordings folder: VELLORAND_RECORDINGS_DIR (untrimmed, when not blank), "audio_records"
// beside the history database, else under the temporary folder.
std::filesystem::path recordings_dir();
std::filesystem::path recordings_dir(const std::optional<std::string>& env_value,
                                     const std::filesystem::path& history_db, const StorageSystem& system);

// Whether `path` lies inside `folder`: "." and ".." resolved in the text, then compared component
// by component; a path that leaves through ".." is checked again on disk (a link may lead elsewhere);
// otherwise the canonical forms decide when both exist.
bool is_within_folder(const std::filesystem::path& path, const std::filesystem::path& folder);
bool is_within_recordings_dir(const std::filesystem::path& path);

}  // namespace vellorand::runtime_paths
