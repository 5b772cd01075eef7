// The history page's query: filters by local calendar days, user, text and device, newest first,
// page by page.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_io.h"
#include "base/result.h"
#include "history/history_db.h"
#include "history/sqlite.h"
#include "settings/store.h"

namespace vellorand::history {

struct HistoryFilters {
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;
  std::optional<std::string> username_contains;
  std::optional<std::string> text_contains;
  std::optional<std::string> device_scope;
  std::optional<std::string> device_id;
  std::optional<std::string> local_device_id;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
  // With `device_scope` "device": more devices taken with `device_id`, for a device entry that
  // stands for several ids (devices that carry the same name).
  std::optional<std::vector<std::string>> device_ids;
};

// Reads the page's filters: an object (unknown keys ignored) or an array in field order; null
// members count as absent. The error names the record.
Result<HistoryFilters> read_history_filters(const json::Json& value);

// One row as the page sees it.
struct HistoryRecord {
  std::int64_t id = 0;
  std::string timestamp;
  std::optional<std::string> audio_path;
  std::optional<double> duration_seconds;
  std::optional<std::int64_t> profile_id;
  std::optional<double> transcription_latency_seconds;
  std::optional<std::string> transcribed_text;
  std::optional<std::string> report_markdown;
  std::optional<std::string> report_plain_text;
  std::optional<std::string> report_html;
  std::optional<std::string> artifact_type;
  std::optional<std::string> report_type;
  std::optional<std::string> expected_transcription;
  std::optional<std::string> stt_model_used;
  std::optional<std::string> windows_username;
  std::optional<std::string> primary_stt_text;
  std::optional<std::string> secondary_stt_text;
  std::optional<std::string> sync_id;
  std::optional<std::string> sync_status;
  std::optional<std::string> sync_expires_at;
  std::optional<std::string> sync_source_device_id;
  std::optional<bool> sync_has_audio;
  std::string transcription_status = "completed";
  std::optional<std::string> transcription_error;
  // Whether `audio_path` names a file that is there when the row is read; none without a path. The
  // page offers a new transcription only of a recording it can still read.
  std::optional<bool> audio_file_exists;
};

// The record with its keys in field order; a number that is not finite becomes null.
json::OrderedJson to_json(const HistoryRecord& record);

// The filtered page, read on the long-lived read connection (read_history).
Result<std::vector<HistoryRecord>> list_history_records(const HistoryFilters& filters);

// Command `history_list`: an empty array when both the history and the sync are switched off in the
// settings, else the filtered page. Not affected by VELLORAND_HISTORY_DISABLE.
Result<json::OrderedJson> history_list(const settings::OpenStore& store,
                                       const std::optional<HistoryFilters>& filters);

// --- pieces of the query, exposed for their own tests ---

// The display text of a stored timestamp value: text, integer, real, or none (NULL and blobs).
std::string history_list_timestamp(const sqlite::Param& stored);

// "%Y-%m-%d %H:%M:%S" in the computer's local time zone.
std::string local_timestamp_string(std::chrono::sys_seconds time);

// A date of the local calendar written "%Y-%m-%d" (surrounding white space allowed).
std::optional<std::chrono::year_month_day> parse_filter_date(std::string_view text);

// The moment the local day begins: the first of 00:00, 01:00, 02:00, 03:00 that exists in the local
// zone (the earlier moment when it occurs twice), else the date's midnight taken as UTC.
std::chrono::sys_seconds local_day_start(std::chrono::year_month_day date);

// The trigram index's query for the rows that can contain `text`: every trigram of it must be there.
// None when it has fewer than three characters or is not valid UTF-8: the index cannot narrow such a
// search.
std::optional<std::string> text_index_query(std::string_view text);

// The longest text the user-name and text filters take, in characters. Longer texts are refused with
// a message of their own (SQLite would refuse a far longer pattern with "pattern too complex").
inline constexpr std::size_t kMaxFilterTextChars = 1000;

// The LIKE pattern of the rows that contain `text` as typed: its `%`, `_` and `\` stand for themselves
// (the conditions name `\` as the escape character).
std::string contains_pattern(std::string_view text);

// How a text search uses the trigram index before its LIKEs decide (so the rows found never change):
// `none`, the LIKEs walk the dates until the page is full (when many rows can match, the index's list of
// them costs more to build than the walk); `rows_first`, the rows the index names are read first (few).
enum class TextPrefilter { none, rows_first };

// The WHERE conditions and their parameters, then the limit and offset, as the query binds them.
struct HistoryQuery {
  std::string sql;
  std::vector<sqlite::Param> params;
};
HistoryQuery build_history_query(const HistoryFilters& filters,
                                 TextPrefilter prefilter = TextPrefilter::none);

}  // namespace vellorand::history
