/*
 * Turns stored dictation rows into the JSON list a page shows, and turns the page's filters into
 * one parameterised SQL query. A request enters at history_list, which checks the settings and
 * calls list_history_records; that runs build_history_query's statement inside read_history, and
 * read_row converts each result row before to_json writes it out. Time crosses two forms on the
 * way: filter dates are local days converted to UTC text for comparison, while stored UTC values
 * come back as local wall-clock text. A text search may first be narrowed through the trigram
 * index, but the LIKE conditions still settle which rows match. The column order of kSelect and
 * the column numbers in read_row must change together.
 */
#include "history/history_list.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <limits>

#include "base/env.h"
#include "base/time_util.h"
#include "base/utf8.h"
#include "platform/text_encoding.h"
#include "settings/setting_groups.h"

namespace vellorand::history {

namespace {

using namespace std::chrono;
using sqlite::Param;

// The span of times shown as dates (years -262144 to 262143); beyond it the stored number is shown.
constexpr std::int64_t kMinShownSeconds = -8334632937600;
// Both bounds are inclusive; shown_seconds compares against them before it builds a calendar date.
constexpr std::int64_t kMaxShownSeconds = 8210298412799;

// read_row addresses these columns by position, 0 for T.id up to 23 for T.transcription_error, so
// a new column belongs at the end or the numbers there must move. The LEFT JOIN keeps dictations
// that have no audio row. For the duration, NULLIF turns an audio duration of 0 into NULL so that
// the dictation's own value is used, and 0 stands in when both are missing.
constexpr const char* kSelect =
    "SELECT T.id, T.timestamp, AR.file_path, COALESCE(NULLIF(AR.duration_seconds, 0), T.duration_seconds, "
    "0), "
    "T.profile_id, T.transcription_latency_seconds, T.transcribed_text, T.primary_stt_text, "
    "T.secondary_stt_text, "
    "T.report_markdown, T.report_plain_text, T.report_html, T.artifact_type, T.report_type, "
    "T.expected_transcription, T.stt_model_used, T.windows_username, T.sync_id, T.sync_status, "
    "T.sync_expires_at, T.sync_source_device_id, T.sync_has_audio, T.transcription_status, "
    "T.transcription_error FROM Transcriptions T LEFT JOIN AudioRecordings AR ON T.audio_recording_id = "
    "AR.id";

// Blank text becomes "no value", so a filter field holding only spaces adds no condition, just
// like an absent one.
std::optional<std::string> normalized(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string_view trimmed = env::trim_unicode(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The devices of the "device" scope: `device_id` then `device_ids`, trimmed, blanks and repeats left out.
std::vector<std::string> chosen_devices(const std::optional<std::string>& device_id,
                                        const std::optional<std::vector<std::string>>& more) {
  // `device_id` is compared as it comes, so the caller has to pass it through normalized() first;
  // only the entries of `more` are trimmed here. Order of first appearance is kept.
  std::vector<std::string> ids;
  const auto add = [&](const std::optional<std::string>& id) {
    if (id && std::ranges::find(ids, *id) == ids.end()) ids.push_back(*id);
  };
  add(device_id);
  if (more) {
    for (const auto& id : *more) add(normalized(id));
  }
  return ids;
}

// Offset of local time from UTC at `t`, in seconds; none when the C library cannot convert it.
std::optional<std::int64_t> utc_offset_at(std::int64_t t) {
  // Reads the local calendar fields back as if they were UTC and subtracts the real moment. In a
  // zone two hours ahead, t = 0 reads 02:00:00, so wall is 7200 and the offset is +7200.
  const auto tt = static_cast<std::time_t>(t);
  const auto calendar = time_util::local_calendar(tt);
  if (!calendar) return std::nullopt;
  const std::tm& tm = *calendar;
  const year_month_day local{year(tm.tm_year + 1900), month(static_cast<unsigned>(tm.tm_mon + 1)),
                             day(static_cast<unsigned>(tm.tm_mday))};
  const std::int64_t wall =
      sys_days(local).time_since_epoch().count() * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
  return wall - t;
}

// The earliest moment whose local wall-clock reading is `wall` (seconds, local time read as if UTC).
std::optional<std::int64_t> earliest_moment_of_local(std::int64_t wall) {
  std::optional<std::int64_t> best;
  // Every offset in force within a day either side; a moment is valid when its own offset maps it back.
  for (int k = -8; k <= 8; ++k) {
    // Seventeen samples, three hours apart, catch the offsets on both sides of a clock change. If
    // clocks go back from +2 h to +1 h at 03:00, a wall time of 02:30 gives 00:30 and 01:30 UTC;
    // both map back and the earlier one wins. A wall time skipped in spring maps back from neither
    // offset, so the result is empty.
    const auto offset = utc_offset_at(wall + k * 3 * 3600);
    if (!offset) continue;
    const std::int64_t candidate = wall - *offset;
    // The offset at the candidate itself must equal the one used to compute it; a failed
    // conversion yields an empty optional, which cannot equal `offset` here.
    if (utc_offset_at(candidate) == offset && (!best || candidate < *best)) best = candidate;
  }
  return best;
}

// NULL passes because a missing value is legitimate. A blob, a number or malformed UTF-8 does not,
// and makes read_row drop the row.
bool is_readable_text(const sqlite::Statement& row, int col) {
  const int type = row.column_type(col);
  return type == SQLITE_NULL || (type == SQLITE_TEXT && platform::is_valid_utf8(row.column_bytes(col)));
}

std::optional<std::string> text_at(const sqlite::Statement& row, int col) {
  if (row.is_null(col)) return std::nullopt;
  return row.column_bytes(col);
}

// Integers are accepted as well, since SQLite may hold a whole number such as 3 in that form;
// real_at reads either kind as a double.
bool is_readable_real(const sqlite::Statement& row, int col) {
  const int type = row.column_type(col);
  return type == SQLITE_NULL || type == SQLITE_INTEGER || type == SQLITE_FLOAT;
}

std::optional<double> real_at(const sqlite::Statement& row, int col) {
  if (row.is_null(col)) return std::nullopt;
  return row.column_double(col);
}

// Stricter than the check for reals: a floating-point value is refused rather than cut down to an
// integer.
bool is_readable_integer(const sqlite::Statement& row, int col) {
  const int type = row.column_type(col);
  return type == SQLITE_NULL || type == SQLITE_INTEGER;
}

std::optional<std::int64_t> integer_at(const sqlite::Statement& row, int col) {
  if (row.is_null(col)) return std::nullopt;
  return row.column_int(col);
}

// A row whose values do not have the types the page expects is skipped, not shown half-read.
std::optional<HistoryRecord> read_row(const sqlite::Statement& row) {
  // The text columns of kSelect. Columns 0, 3, 4, 5 and 21 have their own checks below, and column
  // 1 is exempt because history_list_timestamp copes with several storage types and repairs
  // malformed text.
  constexpr int kTextColumns[] = {2, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 22, 23};
  if (row.column_type(0) != SQLITE_INTEGER) return std::nullopt;
  for (int col : kTextColumns) {
    if (!is_readable_text(row, col)) return std::nullopt;
  }
  if (!is_readable_real(row, 3) || !is_readable_real(row, 5) || !is_readable_integer(row, 4) ||
      !is_readable_integer(row, 21)) {
    return std::nullopt;
  }
  // The storage type is kept, because history_list_timestamp applies different rules to integers,
  // reals and text. NULL and blobs leave `stored` default-constructed.
  Param stored;
  switch (row.column_type(1)) {
    case SQLITE_INTEGER:
      stored = row.column_int(1);
      break;
    case SQLITE_FLOAT:
      stored = row.column_double(1);
      break;
    case SQLITE_TEXT:
      stored = row.column_bytes(1);
      break;
    default:
      break;
  }
  HistoryRecord r;
  r.id = row.column_int(0);
  r.timestamp = history_list_timestamp(stored);
  r.audio_path = text_at(row, 2);
  r.duration_seconds = real_at(row, 3);
  r.profile_id = integer_at(row, 4);
  r.transcription_latency_seconds = real_at(row, 5);
  r.transcribed_text = text_at(row, 6);
  r.primary_stt_text = text_at(row, 7);
  r.secondary_stt_text = text_at(row, 8);
  r.report_markdown = text_at(row, 9);
  r.report_plain_text = text_at(row, 10);
  r.report_html = text_at(row, 11);
  r.artifact_type = text_at(row, 12);
  r.report_type = text_at(row, 13);
  r.expected_transcription = text_at(row, 14);
  r.stt_model_used = text_at(row, 15);
  r.windows_username = text_at(row, 16);
  r.sync_id = text_at(row, 17);
  r.sync_status = text_at(row, 18);
  r.sync_expires_at = text_at(row, 19);
  r.sync_source_device_id = text_at(row, 20);
  // NULL leaves the flag unset, which reaches the page as null and stays distinct from a stored 0.
  if (auto flag = integer_at(row, 21)) r.sync_has_audio = *flag != 0;
  // Only NULL becomes "completed"; an empty stored status is passed on unchanged.
  r.transcription_status = text_at(row, 22).value_or("completed");
  r.transcription_error = text_at(row, 23);
  // Without a path the flag stays unset. With one, the error_code overload makes a failed file
  // query count as "does not exist" instead of throwing and ending the whole listing.
  if (r.audio_path) {
    std::error_code ignored;
    r.audio_file_exists = std::filesystem::is_regular_file(*r.audio_path, ignored);
  }
  return r;
}

// `otherwise` is returned for times outside the shown span, so callers pass the stored value in
// readable form.
std::string shown_seconds(std::int64_t secs, const std::string& otherwise) {
  if (secs < kMinShownSeconds || secs > kMaxShownSeconds) return otherwise;
  return local_timestamp_string(sys_seconds(seconds(secs)));
}

template <class T>
json::OrderedJson optional_json(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

// JSON has no notation for NaN or infinity, so these become null like a missing value.
json::OrderedJson number_json(const std::optional<double>& value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

}  // namespace

// Only the shape is handled here: a JsonError from any field becomes the returned error, so no
// half-filled filters get out. Trimming, date parsing and the limits on page size happen later, in
// build_history_query.
Result<HistoryFilters> read_history_filters(const json::Json& value) {
  try {
    const json::RecordReader reader(
        value, "HistoryFilters",
        {"start_date", "end_date", "username_contains", "text_contains", "device_scope", "device_id",
         "local_device_id", "limit", "offset", "device_ids"});
    HistoryFilters f;
    f.start_date = reader.optional<std::string>("start_date");
    f.end_date = reader.optional<std::string>("end_date");
    f.username_contains = reader.optional<std::string>("username_contains");
    f.text_contains = reader.optional<std::string>("text_contains");
    f.device_scope = reader.optional<std::string>("device_scope");
    f.device_id = reader.optional<std::string>("device_id");
    f.local_device_id = reader.optional<std::string>("local_device_id");
    f.limit = reader.optional<std::int64_t>("limit");
    f.offset = reader.optional<std::int64_t>("offset");
    f.device_ids = reader.optional<std::vector<std::string>>("device_ids");
    return f;
  } catch (const json::JsonError& e) {
    return Err{e.what()};
  }
}

// Missing values are written as null rather than left out, so each record carries the same keys in
// the same order.
json::OrderedJson to_json(const HistoryRecord& r) {
  json::OrderedJson out = json::OrderedJson::object();
  out["id"] = r.id;
  out["timestamp"] = r.timestamp;
  out["audio_path"] = optional_json(r.audio_path);
  out["duration_seconds"] = number_json(r.duration_seconds);
  out["profile_id"] = optional_json(r.profile_id);
  out["transcription_latency_seconds"] = number_json(r.transcription_latency_seconds);
  out["transcribed_text"] = optional_json(r.transcribed_text);
  out["report_markdown"] = optional_json(r.report_markdown);
  out["report_plain_text"] = optional_json(r.report_plain_text);
  out["report_html"] = optional_json(r.report_html);
  out["artifact_type"] = optional_json(r.artifact_type);
  out["report_type"] = optional_json(r.report_type);
  out["expected_transcription"] = optional_json(r.expected_transcription);
  out["stt_model_used"] = optional_json(r.stt_model_used);
  out["windows_username"] = optional_json(r.windows_username);
  out["primary_stt_text"] = optional_json(r.primary_stt_text);
  out["secondary_stt_text"] = optional_json(r.secondary_stt_text);
  out["sync_id"] = optional_json(r.sync_id);
  out["sync_status"] = optional_json(r.sync_status);
  out["sync_expires_at"] = optional_json(r.sync_expires_at);
  out["sync_source_device_id"] = optional_json(r.sync_source_device_id);
  out["sync_has_audio"] = optional_json(r.sync_has_audio);
  out["transcription_status"] = r.transcription_status;
  out["transcription_error"] = optional_json(r.transcription_error);
  out["audio_file_exists"] = optional_json(r.audio_file_exists);
  return out;
}

// When the C library cannot convert the moment, the text falls back to UTC in the same layout.
std::string local_timestamp_string(sys_seconds time) {
  const auto tt = static_cast<std::time_t>(time.time_since_epoch().count());
  const auto local = time_util::local_calendar(tt);
  if (!local) return format_history_timestamp(time);
  const std::tm& tm = *local;
  // The long long constant widens the addition, so a tm_year near the top of int cannot overflow.
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900LL, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Text is tried as a plain UTC date and time first, then as RFC 3339; text that fits neither is
// shown as stored, with malformed UTF-8 replaced.
std::string history_list_timestamp(const Param& stored) {
  if (const auto* text = std::get_if<std::string>(&stored)) {
    const std::string_view trimmed = env::trim_unicode(*text);
    auto parsed = time_util::parse_utc_datetime_seconds(trimmed);
    if (!parsed) parsed = time_util::parse_rfc3339_seconds(trimmed);
    if (parsed) return shown_seconds(parsed->time_since_epoch().count(), utf8::lossy(*text));
    return utf8::lossy(*text);
  }
  if (const auto* v = std::get_if<std::int64_t>(&stored)) {
    // Integers up to this size, in either direction, count as seconds and larger ones as
    // milliseconds: 1700000000 and 1700000000000 both show the same moment.
    constexpr std::int64_t kLargestSeconds = 9999999999;
    if (*v >= -kLargestSeconds && *v <= kLargestSeconds) return shown_seconds(*v, std::to_string(*v));
    // Plain division would round negative values towards zero. For -10000000001 the steps give
    // 10000000000, then 10000000, then -10000001, the second in which that millisecond lies.
    // Adding 1 before negating keeps the smallest int64 representable.
    const std::int64_t secs = *v >= 0 ? *v / 1000 : -((-(*v + 1)) / 1000) - 1;  // floor, without overflow
    return shown_seconds(secs, std::to_string(*v));
  }
  // Reals are taken as seconds whatever their size; the millisecond rule applies to integers only.
  if (const auto* x = std::get_if<double>(&stored)) {
    std::int64_t secs = 0;
    // Casting NaN or an out-of-range double to an integer is undefined, so these cases are settled
    // before the cast. NaN counts as second 0; the two extremes land outside the shown span, so
    // the number itself is displayed. The cast drops the fraction towards zero.
    if (std::isnan(*x)) {
      secs = 0;
    } else if (*x >= 9.2233720368547758e18) {
      secs = std::numeric_limits<std::int64_t>::max();
    } else if (*x <= -9.2233720368547758e18) {
      secs = std::numeric_limits<std::int64_t>::min();
    } else {
      secs = static_cast<std::int64_t>(*x);
    }
    // Fixed notation can be long: the largest double needs 309 digits, which this buffer holds.
    char buf[512];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *x, std::chars_format::fixed);
    return shown_seconds(secs, ec == std::errc() ? std::string(buf, end) : std::to_string(*x));
  }
  return "-";
}

// Surrounding blanks are ignored, but nothing may follow the day. "2024-3-5" is accepted;
// "2024-02-30" has the right form and is refused by date.ok(). An empty result makes
// build_history_query compare the raw text instead.
std::optional<year_month_day> parse_filter_date(std::string_view text) {
  text = env::trim_unicode(text);
  // Year of four digits, month and day of one or two.
  auto number = [&](std::size_t min_digits, std::size_t max_digits, int& out) {
    std::size_t n = 0;
    while (n < text.size() && n < max_digits && text[n] >= '0' && text[n] <= '9') ++n;
    if (n < min_digits) return false;
    // The result needs no check: the prefix is one to four digits, which fits an int.
    std::from_chars(text.data(), text.data() + n, out);
    text.remove_prefix(n);
    return true;
  };
  auto dash = [&] {
    if (text.empty() || text.front() != '-') return false;
    text.remove_prefix(1);
    return true;
  };
  int y = 0, m = 0, d = 0;
  // Each step consumes its part of `text`, so the left-to-right, stop-at-first-failure order of &&
  // is what makes this a parser.
  if (!(number(4, 4, y) && dash() && number(1, 2, m) && dash() && number(1, 2, d) && text.empty())) {
    return std::nullopt;
  }
  const year_month_day date{year(y), month(static_cast<unsigned>(m)), day(static_cast<unsigned>(d))};
  if (!date.ok()) return std::nullopt;
  return date;
}

sys_seconds local_day_start(year_month_day date) {
  const std::int64_t midnight = sys_days(date).time_since_epoch().count() * 86400;
  // Where clocks jump forward at midnight, 00:00 does not exist and the day starts at the first
  // later hour that does, such as 01:00. If no hour up to 03:00 can be mapped, midnight is read as
  // UTC.
  for (int hour = 0; hour <= 3; ++hour) {
    if (auto moment = earliest_moment_of_local(midnight + hour * 3600)) return sys_seconds(seconds(*moment));
  }
  return sys_seconds(seconds(midnight));
}

// Builds an FTS5 query requiring each run of three characters: "abcd" becomes "abc" AND "bcd",
// each in quotes. Text without three consecutive characters yields nothing, as a trigram index
// cannot look it up, and the caller then relies on LIKE alone.
std::optional<std::string> text_index_query(std::string_view text) {
  constexpr std::size_t kMaxTerms = 32;  // a superset still: the LIKE decides
  // The terms split characters as the index does only for valid UTF-8; anything else reads every row.
  if (!platform::is_valid_utf8(text)) return std::nullopt;
  std::vector<std::string_view> chars;  // one UTF-8 sequence each, within the current stretch
  std::vector<std::string> terms;
  auto is_continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  // The loop runs one step past the last byte and treats the end like a NUL: both close the
  // current stretch, so no term spans a NUL.
  for (std::size_t i = 0; i <= text.size() && terms.size() < kMaxTerms;) {
    if (i == text.size() || text[i] == '\0') {
      chars.clear();
      ++i;
      continue;
    }
    // UTF-8 continuation bytes have the bit form 10xxxxxx; gathering them makes a term three
    // characters long rather than three bytes.
    std::size_t end = i + 1;
    while (end < text.size() && is_continuation(text[end])) ++end;
    chars.push_back(text.substr(i, end - i));
    i = end;
    if (chars.size() < 3) continue;
    std::string term = "\"";
    for (std::size_t k = chars.size() - 3; k < chars.size(); ++k) {
      // Inside an FTS5 string a quote is written twice. The surrounding quotes keep words such as
      // OR and characters such as * from acting as query syntax.
      for (char c : chars[k]) term += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    term += '"';
    // Repeats add nothing to an AND and would use up the term limit: "aaaa" yields a single term.
    if (std::find(terms.begin(), terms.end(), term) == terms.end()) terms.push_back(std::move(term));
  }
  if (terms.empty()) return std::nullopt;
  std::string query;
  for (const auto& term : terms) query += (query.empty() ? "" : " AND ") + term;
  return query;
}

// Makes the wildcards literal: 50%_a becomes %50\%\_a%. It works only in a LIKE that names the
// backslash with ESCAPE, as the conditions in build_history_query do.
std::string contains_pattern(std::string_view text) {
  std::string pattern = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

// Placeholders are positional, so each condition's values must be appended to `params` in the same
// order as the conditions themselves, with limit and offset last. User text travels only through
// `params`, never in the SQL string.
HistoryQuery build_history_query(const HistoryFilters& filters, TextPrefilter prefilter) {
  std::vector<std::string> conditions;
  std::vector<Param> params;
  if (auto start = normalized(filters.start_date)) {
    conditions.emplace_back("T.timestamp >= ?");
    if (auto date = parse_filter_date(*start)) {
      params.emplace_back(format_history_timestamp(local_day_start(*date)));
    } else {
      // Text that is not a date is compared as typed, without any time zone conversion.
      params.emplace_back(*start + " 00:00:00");
    }
  }
  if (auto end = normalized(filters.end_date)) {
    if (auto date = parse_filter_date(*end)) {
      // The end date is inclusive, expressed as "before the start of the next local day", so days
      // of 23 or 25 hours are covered too. In a zone two hours ahead, an end of 2024-03-31 gives
      // the bound 2024-03-31 22:00:00.
      conditions.emplace_back("T.timestamp < ?");
      params.emplace_back(
          format_history_timestamp(local_day_start(year_month_day(sys_days(*date) + days(1)))));
    } else {
      conditions.emplace_back("T.timestamp <= ?");
      params.emplace_back(*end + " 23:59:59");
    }
  }
  if (auto user = normalized(filters.username_contains)) {
    conditions.emplace_back("T.windows_username LIKE ? ESCAPE '\\'");
    params.emplace_back(contains_pattern(*user));
  }
  if (auto text = normalized(filters.text_contains)) {
    // The index condition only narrows the candidates; it is skipped when the prefilter is off or
    // the text yields no trigram, and the LIKE conditions below are added either way.
    if (auto trigrams = prefilter == TextPrefilter::none ? std::nullopt : text_index_query(*text)) {
      conditions.emplace_back(std::string("T.id IN (SELECT rowid FROM ") + kTextIndexTable + " WHERE " +
                              kTextIndexTable + " MATCH ?)");
      params.emplace_back(std::move(*trigrams));
    }
    conditions.emplace_back(
        "(T.transcribed_text LIKE ? ESCAPE '\\' OR T.report_plain_text LIKE ? ESCAPE '\\' OR "
        "T.report_markdown LIKE ? ESCAPE '\\')");
    const std::string pattern = contains_pattern(*text);
    // One copy for each of the three LIKE placeholders above.
    for (int i = 0; i < 3; ++i) params.emplace_back(pattern);
  }
  const auto scope = normalized(filters.device_scope);
  const auto device_id = normalized(filters.device_id);
  const auto local_device_id = normalized(filters.local_device_id);
  // The scope word is matched without regard to ASCII case; a missing or unknown word adds no
  // device condition.
  const std::string scope_word = scope ? env::ascii_lower(*scope) : "";
  // A synchronised row belongs to the device that created its cloud copy. A row that was never
  // synchronised is this computer's own, and so is one without a source device: a push that failed
  // keeps the sync id it was given but never learnt a source, and the dictation was made here.
  if (scope_word == "this") {
    // The local id is bound twice. When it is unknown, both values are empty and the `<> ''` test
    // switches the comparison off, so a row with an empty source id does not match by accident.
    conditions.emplace_back(
        "(T.sync_id IS NULL OR T.sync_source_device_id IS NULL OR (? <> '' AND T.sync_source_device_id = "
        "?))");
    params.emplace_back(local_device_id.value_or(""));
    params.emplace_back(local_device_id.value_or(""));
  } else if (scope_word == "other") {
    conditions.emplace_back("T.sync_id IS NOT NULL");
    conditions.emplace_back("T.sync_source_device_id IS NOT NULL");
    // Without a known local id nothing can be excluded, so all synchronised rows that name a
    // source device are returned.
    if (local_device_id) {
      conditions.emplace_back("T.sync_source_device_id != ?");
      params.emplace_back(*local_device_id);
    }
  } else if (scope_word == "device") {
    const std::vector<std::string> ids = chosen_devices(device_id, filters.device_ids);
    // With no usable id, this scope adds no condition and rows of all devices remain.
    if (!ids.empty()) {
      std::string in = "T.sync_source_device_id IN (?";
      for (std::size_t i = 1; i < ids.size(); ++i) in += ", ?";
      in += ")";
      // The entry of this computer also stands for its own rows that carry no source device.
      const bool with_local = local_device_id && std::ranges::find(ids, *local_device_id) != ids.end();
      // The parentheses matter: conditions are joined with AND, which binds tighter than OR, so
      // without them the last two alternatives would bypass the other filters.
      conditions.emplace_back(
          with_local ? "(" + in + " OR T.sync_id IS NULL OR T.sync_source_device_id IS NULL)" : in);
      params.insert(params.end(), ids.begin(), ids.end());
    }
  }

  std::string sql = kSelect;
  for (std::size_t i = 0; i < conditions.size(); ++i) sql += (i == 0 ? " WHERE " : " AND ") + conditions[i];
  sql += " ORDER BY T.timestamp DESC LIMIT ? OFFSET ?";
  // A missing limit means 200; given ones are forced into 1 to 1000, so 0 becomes 1 and 5000
  // becomes 1000. A negative offset counts as 0.
  const std::int64_t limit = filters.limit ? std::clamp<std::int64_t>(*filters.limit, 1, 1000) : 200;
  const std::int64_t offset = filters.offset && *filters.offset > 0 ? *filters.offset : 0;
  params.emplace_back(limit);
  params.emplace_back(offset);
  return {std::move(sql), std::move(params)};
}

namespace {

// How a text search uses the index: rows first when it names few rows, else not at all.
Result<TextPrefilter> text_prefilter(sqlite::Connection& db, const HistoryFilters& filters) {
  constexpr std::int64_t kFewRows = 1000;
  const auto text = normalized(filters.text_contains);
  // Without a search text, or with one too short for a trigram, the answer is known and no query
  // is run.
  const auto trigrams = text ? text_index_query(*text) : std::nullopt;
  if (!trigrams) return TextPrefilter::none;
  // The inner LIMIT stops the count at kFewRows, so a very common text does not cost a full count.
  // 999 matches select rows_first; a count of 1000 means "1000 or more" and selects none.
  auto stmt = db.prepare(std::string("SELECT count(*) FROM (SELECT 1 FROM ") + kTextIndexTable + " WHERE " +
                         kTextIndexTable + " MATCH ?1 LIMIT ?2)");
  if (!stmt.ok()) return Err{stmt.error()};
  stmt->bind(1, *trigrams);
  stmt->bind(2, kFewRows);
  auto row = stmt->step();
  if (!row.ok()) return Err{row.error()};
  return *row && stmt->column_int(0) < kFewRows ? TextPrefilter::rows_first : TextPrefilter::none;
}

}  // namespace

Result<std::vector<HistoryRecord>> list_history_records(const HistoryFilters& filters) {
  const std::pair<const std::optional<std::string>*, const char*> texts[] = {
      {&filters.username_contains, "user name filter"}, {&filters.text_contains, "search text"}};
  // Length is counted in characters of the trimmed text, and checked before the database is
  // touched.
  for (const auto& [text, name] : texts) {
    if (auto value = normalized(*text); value && utf8::count(*value) > kMaxFilterTextChars) {
      return Err{fmt::format("The {} is too long: at most {} characters.", name, kMaxFilterTextChars)};
    }
  }
  std::vector<HistoryRecord> records;
  // The statement is created, stepped and destroyed within the callback, so it does not outlive
  // the use of the shared read connection. Records are collected by reference, and an error
  // returned here discards those already read.
  auto done = read_history([&](sqlite::Connection& db, bool text_index) -> Result<void> {
    auto prefilter = text_index ? text_prefilter(db, filters) : TextPrefilter::none;
    if (!prefilter.ok()) return Err{prefilter.error()};
    const HistoryQuery query = build_history_query(filters, *prefilter);
    auto stmt = db.prepare(query.sql);
    if (!stmt.ok()) return Err{stmt.error()};
    stmt->bind_all(query.params);
    for (;;) {
      auto row = stmt->step();
      if (!row.ok()) return Err{row.error()};
      if (!*row) break;
      // A skipped row has already counted towards the SQL limit, so a page can hold fewer records
      // than the limit although more rows follow.
      if (auto record = read_row(*stmt)) records.push_back(std::move(*record));
    }
    return {};
  });
  if (!done.ok()) return Err{done.error()};
  return records;
}

Result<json::OrderedJson> history_list(const settings::OpenStore& store,
                                       const std::optional<HistoryFilters>& filters) {
  // Either setting is enough to show the list; with both off the answer is an empty array, not an
  // error, and the database is not read.
  if (!settings::load_history_settings(store).enabled && !settings::load_sync_settings(store).enabled) {
    return json::OrderedJson::array();
  }
  // No filters at all behaves like empty ones: the first 200 rows, highest timestamp first.
  auto records = list_history_records(filters.value_or(HistoryFilters{}));
  if (!records.ok()) return Err{records.error()};
  json::OrderedJson out = json::OrderedJson::array();
  for (const auto& record : *records) out.push_back(to_json(record));
  return out;
}

}  // namespace vellorand::history
