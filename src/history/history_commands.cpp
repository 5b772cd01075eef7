#include "history/history_commands.h"

#include <algorithm>
#include <array>
#include <set>

#include "base/env.h"
#include "base/utf8.h"
#include "history/history_list.h"
#include "history/history_updated.h"
#include "history/history_write.h"
#include "history/sync_commands.h"
#include "runtime_paths/runtime_paths.h"

namespace vellorand::history {

namespace fs = std::filesystem;
using sqlite::Param;

namespace {

// Types a recording or a transcribed audio file can have.
constexpr std::array<std::string_view, 13> kAudioExtensions = {
    "ogg", "oga", "opus", "mp3", "wav", "wave", "flac", "m4a", "aac", "weba", "webm", "mp4", "wma"};

std::vector<Param> int_params(const std::vector<std::int64_t>& values) {
  return {values.begin(), values.end()};
}

// Distinct values in first-seen order.
std::vector<std::int64_t> distinct(const std::vector<std::int64_t>& values) {
  std::vector<std::int64_t> out;
  std::set<std::int64_t> seen;
  for (auto v : values) {
    if (seen.insert(v).second) out.push_back(v);
  }
  return out;
}

bool has_audio_extension(const fs::path& path) {
  std::string ext = utf8::from_path(path.extension());
  if (ext.empty()) return false;
  ext = env::ascii_lower(std::string_view(ext).substr(1));
  return std::find(kAudioExtensions.begin(), kAudioExtensions.end(), ext) != kAudioExtensions.end();
}

std::uint64_t count_rows(sqlite::Connection& db, const char* sql) {
  auto stmt = db.prepare(sql);
  if (!stmt.ok()) return 0;
  auto row = stmt->step();
  if (!row.ok() || !*row) return 0;
  const std::int64_t n = stmt->column_int(0);
  return n > 0 ? static_cast<std::uint64_t>(n) : 0;
}

}  // namespace

json::OrderedJson to_json(const HistoryPurgePreview& preview) {
  json::OrderedJson out = json::OrderedJson::object();
  out["transcription_count"] = preview.transcription_count;
  out["audio_count"] = preview.audio_count;
  out["audio_paths"] = preview.audio_paths;
  return out;
}

Result<json::OrderedJson> history_open_audio(const std::string& path, const OpenWithDefaultProgram& open) {
  if (env::trim_unicode(path).empty()) return Err{"audio path empty"};
  auto db = open_history_db();
  if (!db.ok()) return Err{db.error()};
  auto stmt = db->prepare("SELECT 1 FROM AudioRecordings WHERE file_path = ?1 LIMIT 1");
  if (!stmt.ok()) return Err{stmt.error()};
  stmt->bind(1, path);
  auto row = stmt->step();
  if (!row.ok()) return Err{row.error()};
  if (!*row) return Err{"audio path is not a recording of the history: " + path};
  std::error_code ec;
  if (!fs::is_regular_file(utf8::to_path(path), ec)) return Err{"audio file not found: " + path};
  if (!has_audio_extension(utf8::to_path(path))) return Err{"not an audio file: " + path};
  if (!open) return Err{"no program to open the audio file"};
  if (auto opened = open(utf8::to_path(path)); !opened.ok()) return Err{opened.error()};
  return json::OrderedJson(nullptr);
}

Result<json::OrderedJson> history_delete_records(const std::vector<std::int64_t>& ids, bool confirmed,
                                                 window_events::WindowEvents* events) {
  if (!confirmed || ids.empty()) return json::OrderedJson(nullptr);
  if (history_disabled()) {
    emit_history_updated(events, "delete");
    return json::OrderedJson(nullptr);
  }
  const std::vector<std::int64_t> unique_ids = distinct(ids);
  const std::string id_list = "id IN (" + sqlite::placeholders(unique_ids.size()) + ")";
  auto db = open_history_db();
  if (!db.ok()) return Err{db.error()};

  auto write_lock = lock_history_writes();
  auto audio_ids = recordings_of(*db, id_list, int_params(unique_ids));
  if (!audio_ids.ok()) return Err{audio_ids.error()};
  if (auto done = db->execute("DELETE FROM Transcriptions WHERE " + id_list, int_params(unique_ids));
      !done.ok()) {
    return Err{done.error()};
  }
  auto files = delete_unreferenced_recordings(*db, *audio_ids);
  if (!files.ok()) return Err{files.error()};
  remove_audio_files(*files);
  write_lock.unlock();
  emit_history_updated(events, "delete");
  return json::OrderedJson(nullptr);
}

Result<json::OrderedJson> history_purge_preview() {
  HistoryPurgePreview preview;
  if (history_disabled()) return to_json(preview);
  auto db = open_history_db();
  if (!db.ok()) return Err{db.error()};
  preview.transcription_count = count_rows(*db, "SELECT COUNT(*) FROM Transcriptions");
  preview.audio_count = count_rows(*db, "SELECT COUNT(*) FROM AudioRecordings");
  auto files = collect_audio_paths(*db, "SELECT file_path FROM AudioRecordings");
  if (!files.ok()) return Err{files.error()};
  const std::filesystem::path recordings = runtime_paths::recordings_dir();
  for (auto& file : *files) {
    if (runtime_paths::is_within_folder(utf8::to_path(file), recordings))
      preview.audio_paths.push_back(std::move(file));
  }
  return to_json(preview);
}

Result<json::OrderedJson> purge_history(bool confirmed, window_events::WindowEvents* events) {
  if (!confirmed) return json::OrderedJson(nullptr);
  if (history_disabled()) {
    emit_history_updated(events, "purge");
    return json::OrderedJson(nullptr);
  }
  auto db = open_history_db();
  if (!db.ok()) return Err{db.error()};
  auto write_lock = lock_history_writes();
  auto files = collect_audio_paths(*db, "SELECT file_path FROM AudioRecordings");
  if (!files.ok()) return Err{files.error()};
  for (const char* sql :
       {"DELETE FROM Transcriptions", "DELETE FROM AudioRecordings", "DELETE FROM PostProcessingEvents"}) {
    if (auto done = db->execute(sql); !done.ok()) return Err{done.error()};
  }
  remove_audio_files(*files);
  write_lock.unlock();
  emit_history_updated(events, "purge");
  return json::OrderedJson(nullptr);
}

void register_history_commands(command_registry::Registrar& r, const settings::StoreOpener& open,
                               std::shared_ptr<platform::Opener> opener,
                               const command_registry::Reach<HistoryCommandView>& history,
                               const command_registry::Reach<SyncState>& sync) {
  using command_registry::CommandArgs;
  using command_registry::CommandContext;
  using command_registry::CommandResult;
  using command_registry::reply;
  r.registry().register_record<HistoryFilters>("HistoryFilters", [](const json::Json& value) {
    auto filters = read_history_filters(value);
    if (!filters.ok()) throw json::JsonError(filters.error());
    return filters.value();
  });
  r.plain("history_list", [open](const CommandContext&, const CommandArgs& a) {
    std::optional<HistoryFilters> filters;
    if (const auto* given = a.opt_record<HistoryFilters>("filters")) filters = *given;
    return reply(history_list(open(), filters));
  });
  r.with(history, "history_delete_records", [](HistoryCommandView& v, const CommandArgs& a) {
    return reply(history_delete_records(a.i64s("ids"), a.boolean("confirmed"), v.events));
  });
  r.plain("history_open_audio", [opener](const CommandContext&, const CommandArgs& a) {
    return reply(history_open_audio(a.string("path"), [opener](const std::filesystem::path& file) {
      auto started = opener->open_file(file);
      if (!started.ok()) return Result<void>(Err{started.error().message});
      return Result<void>();
    }));
  });
  r.plain("history_purge_preview",
          [](const CommandContext&, const CommandArgs&) { return reply(history_purge_preview()); });
  r.with(history, "purge_history", [](HistoryCommandView& v, const CommandArgs& a) {
    return reply(purge_history(a.boolean("confirmed"), v.events));
  });
  r.with(history, "set_history_settings",
         [open](HistoryCommandView& v, const CommandArgs& a) -> CommandResult {
           const auto& s = a.record<settings::HistorySettings>("settings");
           auto saved = settings::save_history_settings(open, s);
           if (!saved.ok()) return Err{saved.error()};
           apply_history_retention(s, v.clock);
           emit_history_updated(v.events, "settings");
           return settings::to_json(s);
         });

  r.with(sync, "sync_pull", [](SyncState& s, const CommandArgs&) { return reply(sync_pull(s)); });
  r.with(sync, "sync_list_devices",
         [](SyncState& s, const CommandArgs&) { return reply(sync_list_devices(s)); });
  r.with(sync, "sync_delete_cloud_item", [](SyncState& s, const CommandArgs& a) {
    return reply(sync_delete_cloud_item(s, a.string("itemId")));
  });
  r.with(sync, "sync_purge_all", [](SyncState& s, const CommandArgs&) { return reply(sync_purge_all(s)); });
}

}  // namespace vellorand::history
