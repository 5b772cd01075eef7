// The page's commands on the local history: open a recording, delete dictations, preview and run a
// purge. None of them contacts the service.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json_io.h"
#include "base/result.h"
#include "command_registry/command_registry.h"
#include "history/history_db.h"
#include "history/sync.h"
#include "platform/opener.h"
#include "settings/setting_groups.h"
#include "window_events/window_events.h"

namespace vellorand::history {

// Opens a file with the program the system associates with its type (the shell's open action, the
// path as one argument, no command interpreter); returns without waiting for the program.
using OpenWithDefaultProgram = std::function<Result<void>(const std::filesystem::path& file)>;

struct HistoryPurgePreview {
  std::uint64_t transcription_count = 0;
  std::uint64_t audio_count = 0;
  std::vector<std::string> audio_paths;  // the files a purge would delete
};
json::OrderedJson to_json(const HistoryPurgePreview& preview);

// Command `history_open_audio`. Only a path that is the file of an AudioRecordings row, names an
// existing regular file and has an audio extension is handed to the system: the page must not be
// able to start a program through it.
Result<json::OrderedJson> history_open_audio(const std::string& path, const OpenWithDefaultProgram& open);

// Command `history_delete_records`: deletes the dictations, then the audio rows (and files) no other
// dictation refers to; `history_updated` {"source": "delete"} goes to `events`.
Result<json::OrderedJson> history_delete_records(const std::vector<std::int64_t>& ids, bool confirmed,
                                                 window_events::WindowEvents* events);

// Command `history_purge_preview`.
Result<json::OrderedJson> history_purge_preview();

// Command `purge_history`: empties the three tables and deletes the recording files;
// `history_updated` {"source": "purge"} goes to `events`.
Result<json::OrderedJson> purge_history(bool confirmed, window_events::WindowEvents* events);

// What the history commands reach besides the store: the clock of the retention and the announcement of
// a change, for one call.
struct HistoryCommandView {
  Clock& clock;
  window_events::WindowEvents* events;  // `history_updated`; none: not sent
};

// Registers the history filters record, the commands above, the history settings' setter (which applies
// the retention at once) and the cloud-sync commands.
void register_history_commands(command_registry::Registrar& r, const settings::StoreOpener& open,
                               std::shared_ptr<platform::Opener> opener,
                               const command_registry::Reach<HistoryCommandView>& history,
                               const command_registry::Reach<SyncState>& sync);

}  // namespace vellorand::history
