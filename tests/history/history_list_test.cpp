/*
 * Checks how the history list turns a user's filters into SQL and database rows into records for
 * display. The first tests need no database: they take local dates to UTC bounds, filters to a
 * WHERE clause with its positional parameters, search text to trigram terms, stored timestamps to
 * local text, and JSON to and from the filter and record types. The fixture tests then open a real
 * SQLite file, put rows in with raw SQL and list them through the same builder. They share the
 * fixture's database path and environment, and the schema has to exist before rows go in.
 * Process-wide time zones are set per test, because both the day bounds and the displayed times
 * depend on them.
 */
#include "history/history_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/clock.h"
#include "base/env.h"
#include "history_test_util.h"
#include "settings/store.h"

namespace vellorand::history::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using json::Json;
using json::OrderedJson;

// Gives the start of a local day as the UTC text that timestamps are compared with. The parsed
// date is dereferenced unchecked, so pass only dates that parse_filter_date accepts.
std::string day_start(const char* date) {
  return format_history_timestamp(local_day_start(*parse_filter_date(date)));
}

// Chile's rule: clocks go from 24:00 Saturday to 01:00 Sunday in September (midnight skipped) and
// from 24:00 back to 23:00 in April.
constexpr const char* kChile = "<-04>4<-03>,M9.1.6/24,M4.1.6/24";

// A local day starts at its first existing hour, which need not be midnight. Each case pins the
// UTC moment of that start, so a wrong choice between two offsets shows up as a shift of an hour
// or more.
TEST(LocalDayStart, TakesTheFirstHourThatExistsInTheLocalZone) {
  struct Case {
    // A POSIX TZ string, whose sign runs against the usual notation: "CET-1" is one hour ahead of
    // UTC and "EST5" five hours behind it.
    const char* tz;
    const char* date;
    const char* expected;
  };
  // In the Chilean rows standard time is UTC-4 and summer time UTC-3. Midnight on 7 September is
  // therefore 04:00 UTC. On the 8th the day begins at 01:00 summer time, again 04:00 UTC, and on
  // the 9th midnight exists again and falls at 03:00 UTC.
  const Case cases[] = {
      {"UTC0", "2024-03-10", "2024-03-10 00:00:00"},
      {"CET-1", "2024-03-10", "2024-03-09 23:00:00"},  // one hour ahead of UTC
      {"EST5", "2024-03-10", "2024-03-10 05:00:00"},
      {kChile, "2024-09-07", "2024-09-07 04:00:00"},
      {kChile, "2024-09-08", "2024-09-08 04:00:00"},  // 00:00 skipped: 01:00 -03
      {kChile, "2024-09-09", "2024-09-09 03:00:00"},
      {kChile, "2024-04-07", "2024-04-07 04:00:00"},  // after the fall-back hour, midnight is unique
      // Midnight occurs twice (01:00 summer time falls back to 00:00): the earlier moment.
      {"XST0XDT-1,M3.5.0/1,M10.5.0/1", "2024-10-27", "2024-10-26 23:00:00"},
      // Four hours skipped from midnight: none of 00:00 to 03:00 exists, so midnight UTC.
      {"XST0XDT-4,M3.5.0/0,M10.5.0/0", "2024-03-31", "2024-03-31 00:00:00"},
  };
  for (const auto& c : cases) {
    // Has to be in place before day_start runs and stay alive through it, since the conversion
    // uses whatever zone the process has at that moment.
    ScopedTimeZone tz(c.tz);
    EXPECT_EQ(day_start(c.date), c.expected) << c.tz << " " << c.date;
  }
}

// Repeats two of the Chilean days with the zone database in place of a written-out rule. Where the
// zone file is missing, the name could resolve to plain UTC and the test would fail for a reason
// outside the code, hence the skip.
TEST(LocalDayStart, NamedZoneWithSkippedMidnight) {
  if (!fs::exists("/usr/share/zoneinfo/America/Santiago")) GTEST_SKIP() << "no time-zone database";
  ScopedTimeZone tz("America/Santiago");
  EXPECT_EQ(day_start("2024-09-08"), "2024-09-08 04:00:00");
  EXPECT_EQ(day_start("2024-09-09"), "2024-09-09 03:00:00");
}

// Surrounding blanks and a one-digit month or day are accepted. Refused are other field orders,
// days the calendar lacks (30 February, or 29 February in 2023, not a leap year), a trailing time
// of day, a two-digit year and empty text.
TEST(FilterDate, ParsesLocalCalendarDaysOnly) {
  EXPECT_EQ(parse_filter_date(" 2024-03-10 "), year_month_day(year(2024) / 3 / 10));
  EXPECT_EQ(parse_filter_date("2024-3-1"), year_month_day(year(2024) / 3 / 1));
  for (const char* bad : {"10/03/2024", "2024-02-30", "2023-02-29", "2024-03-10T00:00", "24-03-10", ""}) {
    EXPECT_FALSE(parse_filter_date(bad)) << bad;
  }
}

// Parameters are bound by position, so their order must follow the question marks in the SQL:
// conditions first, then the limit and the offset. A condition moved in the builder without its
// parameter would still run, but compare the wrong values.
TEST(HistoryQuery, ConditionsAndParametersInOrder) {
  // An offset other than zero makes the conversion visible: in UTC the bounds would read the same
  // as the typed dates.
  ScopedTimeZone tz("CET-1");
  struct Case {
    HistoryFilters filters;
    std::string where;
    std::vector<sqlite::Param> params;
  };
  using P = sqlite::Param;
  // Builds a filter object from a lambda, so a case names only the fields it sets and the others
  // keep their unset state.
  const auto f = [](auto fill) {
    HistoryFilters filters;
    fill(filters);
    return filters;
  };
  const Case cases[] = {
      {{}, "", {P(std::int64_t{200}), P(std::int64_t{0})}},
      {f([](auto& x) {
         // The end date includes its whole day, which is expressed as "before the start of the
         // next one". With a zone one hour ahead, 10 March runs from 23:00 UTC on the 9th up to,
         // but not including, 23:00 UTC on the 10th.
         x.start_date = " 2024-03-10 ";
         x.end_date = "2024-03-10";
       }),
       " WHERE T.timestamp >= ? AND T.timestamp < ?",
       {P("2024-03-09 23:00:00"), P("2024-03-10 23:00:00"), P(std::int64_t{200}), P(std::int64_t{0})}},
      {f([](auto& x) {
         // Text that is not a date is still used: it gets a first or last second appended and is
         // compared as plain text. The end bound is then `<=`, because there is no next day to
         // compute.
         x.start_date = "yesterday";
         x.end_date = "10/03/2024";
       }),
       " WHERE T.timestamp >= ? AND T.timestamp <= ?",
       {P("yesterday 00:00:00"), P("10/03/2024 23:59:59"), P(std::int64_t{200}), P(std::int64_t{0})}},
      {f([](auto& x) {
         // The search text is bound three times, once per searched column. `_` and `%` are escaped
         // so that LIKE takes them literally. A limit of 0 is raised to 1 and a negative offset to
         // 0.
         x.username_contains = " a_b ";
         x.text_contains = "50%";
         x.limit = 0;
         x.offset = -3;
       }),
       " WHERE T.windows_username LIKE ? ESCAPE '\\' AND (T.transcribed_text LIKE ? ESCAPE '\\' OR "
       "T.report_plain_text LIKE ? ESCAPE '\\' OR T.report_markdown LIKE ? ESCAPE '\\')",
       {P("%a\\_b%"), P("%50\\%%"), P("%50\\%%"), P("%50\\%%"), P(std::int64_t{1}), P(std::int64_t{0})}},
      {f([](auto& x) {
         // The scope is matched without regard to case or surrounding blanks, and a limit of 5000
         // is cut to 1000. The local id is bound twice, for the guard and for the comparison; the
         // guard stops an unset id from matching a blank source device.
         x.device_scope = " This ";
         x.limit = 5000;
         x.offset = 7;
       }),
       " WHERE (T.sync_id IS NULL OR T.sync_source_device_id IS NULL OR (? <> '' AND T.sync_source_device_id "
       "= ?))",
       {P(""), P(""), P(std::int64_t{1000}), P(std::int64_t{7})}},
      {f([](auto& x) {
         // Rows lacking a sync id or a source device count as this computer's, so "other" demands
         // both before it compares the device.
         x.device_scope = "other";
         x.local_device_id = "me";
       }),
       " WHERE T.sync_id IS NOT NULL AND T.sync_source_device_id IS NOT NULL AND "
       "T.sync_source_device_id != ?",
       {P("me"), P(std::int64_t{200}), P(std::int64_t{0})}},
      {f([](auto& x) {
         // Choosing this computer's own id also brings in the rows with no sync id or source
         // device. They need their own IS NULL tests, since `IN` is never true for NULL. The local
         // id is trimmed before the two are compared.
         x.device_scope = "DEVICE";
         x.device_id = "me";
         x.local_device_id = " me ";
       }),
       " WHERE (T.sync_source_device_id IN (?) OR T.sync_id IS NULL OR T.sync_source_device_id IS NULL)",
       {P("me"), P(std::int64_t{200}), P(std::int64_t{0})}},
      {f([](auto& x) {
         // The single id comes first, then the list, trimmed and without blanks or repeats: "them"
         // plus " me ", "", "them", "other" gives them, me, other. Since the local id "me" is
         // among them, the NULL tests are added as well.
         x.device_scope = "device";
         x.device_id = "them";
         x.device_ids = std::vector<std::string>{" me ", "", "them", "other"};
         x.local_device_id = "me";
       }),
       " WHERE (T.sync_source_device_id IN (?, ?, ?) OR T.sync_id IS NULL OR T.sync_source_device_id IS "
       "NULL)",
       {P("them"), P("me"), P("other"), P(std::int64_t{200}), P(std::int64_t{0})}},
      {f([](auto& x) {
         // With no local id to recognise among the chosen devices, the list stands alone and rows
         // without a source device are left out.
         x.device_scope = "device";
         x.device_ids = std::vector<std::string>{"a", "b"};
       }),
       " WHERE T.sync_source_device_id IN (?, ?)",
       {P("a"), P("b"), P(std::int64_t{200}), P(std::int64_t{0})}},
      {f([](auto& x) {
         // The list of ids counts only under the "device" scope; here it leaves no trace in the
         // SQL or the parameters.
         x.device_scope = "this";
         x.device_ids = std::vector<std::string>{"a"};
       }),
       " WHERE (T.sync_id IS NULL OR T.sync_source_device_id IS NULL OR (? <> '' AND T.sync_source_device_id "
       "= ?))",
       {P(""), P(""), P(std::int64_t{200}), P(std::int64_t{0})}},
      {f([](auto& x) {
         // A local id that is not among the chosen devices adds nothing, so this computer's own
         // rows stay out.
         x.device_scope = "device";
         x.device_id = "them";
         x.local_device_id = "me";
       }),
       " WHERE T.sync_source_device_id IN (?)",
       {P("them"), P(std::int64_t{200}), P(std::int64_t{0})}},
      {f([](auto& x) { x.device_scope = "device"; }), "", {P(std::int64_t{200}), P(std::int64_t{0})}},
      {f([](auto& x) {
         // Ids that are all blank amount to no ids, and the scope then drops its condition
         // altogether. An empty `IN ()` would match no row, so the list would come back empty
         // instead of unfiltered.
         x.device_scope = "device";
         x.device_ids = std::vector<std::string>{" ", ""};
       }),
       "",
       {P(std::int64_t{200}), P(std::int64_t{0})}},
      {f([](auto& x) {
         // An unknown scope and a search text of blanks both mean "no filter", not an error.
         x.device_scope = "everything";
         x.text_contains = "   ";
       }),
       "",
       {P(std::int64_t{200}), P(std::int64_t{0})}},
  };
  for (const auto& c : cases) {
    const HistoryQuery q = build_history_query(c.filters);
    // Everything up to this join is skipped, so the list of selected columns may change without
    // touching the cases. What follows the join is compared whole, which also catches a stray
    // extra condition.
    const std::string join = " LEFT JOIN AudioRecordings AR ON T.audio_recording_id = AR.id";
    const auto from = q.sql.find(join);
    // Must stop the test here: adding to npos wraps around, and the comparison below would run on
    // an unrelated piece of the SQL.
    ASSERT_NE(from, std::string::npos);
    const std::string tail = q.sql.substr(from + join.size());
    EXPECT_EQ(tail, c.where + " ORDER BY T.timestamp DESC LIMIT ? OFFSET ?");
    EXPECT_EQ(q.params, c.params) << c.where;
  }
}

// The backslash is the ESCAPE character and so has to be escaped itself: `C:\x` becomes `%C:\\x%`.
// The outer two `%` are the only wildcards left in the pattern.
TEST(HistoryQuery, ContainsPatternTakesTheTextAsTyped) {
  const std::pair<const char*, const char*> cases[] = {
      {"abc", "%abc%"}, {"100%", "%100\\%%"}, {"a_b", "%a\\_b%"}, {"C:\\x", "%C:\\\\x%"}, {"%%", "%\\%\\%%"}};
  for (const auto& [text, pattern] : cases) EXPECT_EQ(contains_pattern(text), pattern) << text;
}

// The index query slides a window of three characters over the text and joins the pieces with AND:
// "abcd" gives "abc" and "bcd". A repeated piece is named once, and a double quote inside one is
// doubled. Windows count characters, not bytes, so "Ärzte" gives three. Below three characters
// there is no piece to look up and no query.
TEST(HistoryQuery, TextIndexTermsAreTheTextsTrigrams) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"ab", std::nullopt},
      {"a%", std::nullopt},
      {"a%b_c", R"("a%b" AND "%b_" AND "b_c")"},
      {"abc", R"("abc")"},
      {"abcd", R"("abc" AND "bcd")"},
      {"aaaa", R"("aaa")"},
      {"%%%", R"("%%%")"},
      {"Ärzte", R"("Ärz" AND "rzt" AND "zte")"},
      {"ab\"c", R"("ab""" AND "b""c")"},
      {"x\xF0\x9F\x98\x80yz", "\"x\xF0\x9F\x98\x80y\" AND \"\xF0\x9F\x98\x80yz\""},
      {"ab\x80"
       "cde",
       std::nullopt},  // not UTF-8: no split to trust
  };
  for (const auto& [text, query] : cases) EXPECT_EQ(text_index_query(text), query) << text;

  // The pieces are joined by AND with nothing said about their positions, so a row may hold them
  // all without holding the text. That is why the LIKE conditions stay after the MATCH, which only
  // reduces the rows they have to test.
  HistoryFilters filters;
  filters.text_contains = " abc ";
  const std::string match = "T.id IN (SELECT rowid FROM TranscriptionsText WHERE TranscriptionsText MATCH ?)";
  const auto rows_first = build_history_query(filters, TextPrefilter::rows_first);
  EXPECT_NE(rows_first.sql.find(" WHERE " + match + " AND (T.transcribed_text LIKE ?"), std::string::npos)
      << rows_first.sql;
  using P = sqlite::Param;
  // The MATCH condition stands first in the SQL, so its parameter precedes the three LIKE
  // patterns.
  EXPECT_EQ(rows_first.params, (std::vector<P>{P(R"("abc")"), P("%abc%"), P("%abc%"), P("%abc%"),
                                               P(std::int64_t{200}), P(std::int64_t{0})}));
  // Without the prefilter the LIKE conditions stand alone.
  const auto no_index = build_history_query(filters, TextPrefilter::none);
  EXPECT_EQ(no_index.sql.find("MATCH"), std::string::npos) << no_index.sql;
  EXPECT_EQ(no_index.params,
            (std::vector<P>{P("%abc%"), P("%abc%"), P("%abc%"), P(std::int64_t{200}), P(std::int64_t{0})}));
}

// SQLite lets one column hold text, integers, reals, blobs or NULL, and each kind needs a display
// form. Times are taken as UTC, or by the offset they carry, and shown in local time without
// fractions.
TEST(HistoryListTimestamp, DisplayTextByStoredType) {
  ScopedTimeZone tz("ABC-2");  // two hours ahead of UTC
  using P = sqlite::Param;
  // The size of a number decides its unit: 1700000000 is read as seconds and 1700000000000 as
  // milliseconds, giving the same instant. -1 is one second before the epoch, and NaN shows as the
  // epoch itself. Numbers too large for a date appear as digits, unreadable text appears as stored
  // with broken UTF-8 bytes replaced, and NULL becomes a dash.
  const std::pair<P, std::string> cases[] = {
      {P(" 2023-11-14 22:13:20 "), "2023-11-15 00:13:20"},
      {P("2023-11-14 22:13:20.75"), "2023-11-15 00:13:20"},
      {P("2023-11-14T23:13:20+01:00"), "2023-11-15 00:13:20"},
      {P("14/11/2023"), "14/11/2023"},
      {P("   "), "   "},
      {P(std::string("bad \xff byte")), "bad \xEF\xBF\xBD byte"},
      {P(std::int64_t{1700000000}), "2023-11-15 00:13:20"},
      {P(std::int64_t{1700000000000}), "2023-11-15 00:13:20"},
      {P(std::int64_t{-1}), "1970-01-01 01:59:59"},
      {P(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
      {P(1700000000.9), "2023-11-15 00:13:20"},
      {P(std::nan("")), "1970-01-01 02:00:00"},
      {P(1e20), "100000000000000000000"},
      {P(std::numeric_limits<double>::infinity()), "inf"},
      {P(), "-"},
  };
  for (const auto& [stored, expected] : cases) EXPECT_EQ(history_list_timestamp(stored), expected);
  // Text outside the nanosecond clock's years shows as the integer path (milliseconds at that size)
  // shows the same instant.
  const std::pair<const char*, std::int64_t> far[] = {{"2300-01-01 00:00:00", 10413792000},
                                                      {"1600-01-01T00:00:00Z", -11676096000}};
  // A 64-bit count of nanoseconds reaches only from about 1677 to 2262, so the years 1600 and 2300
  // would overflow it.
  for (const auto& [text, secs] : far) {
    EXPECT_EQ(history_list_timestamp(P(std::string(text))), history_list_timestamp(P(secs * 1000))) << text;
    // Rules out a false pass in which the text is merely handed back unread.
    EXPECT_NE(history_list_timestamp(P(std::string(text))), text);
  }
}

// Filters arrive either as an object, read by key, or as an array, read by field position. Null
// and absent both leave a field unset, and unknown keys such as "extra" are ignored.
TEST(HistoryFiltersReader, ObjectArrayNullsAndErrors) {
  auto obj =
      read_history_filters(Json::parse(R"({"start_date":"2024-03-10","limit":5,"offset":null,"extra":1})"));
  ASSERT_TRUE(obj.ok());
  EXPECT_EQ(obj->start_date, "2024-03-10");
  EXPECT_EQ(obj->limit, 5);
  EXPECT_FALSE(obj->offset);

  // Index 1 is the end date, 3 the search text and 7 the limit. The array may stop before the last
  // field, and what it leaves off stays unset.
  auto arr = read_history_filters(Json::parse(R"([null,"2024-03-11",null,"word",null,null,null,10])"));
  ASSERT_TRUE(arr.ok());
  EXPECT_EQ(arr->end_date, "2024-03-11");
  EXPECT_EQ(arr->text_contains, "word");
  EXPECT_EQ(arr->limit, 10);

  // A number written with a decimal point is refused for an integer field even when its value is
  // whole. The message names the type being read.
  auto bad = read_history_filters(Json::parse(R"({"limit":42.0})"));
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("HistoryFilters"), std::string::npos) << bad.error();
  EXPECT_FALSE(read_history_filters(Json::parse(R"({"text_contains":5})")).ok());

  // Callers that never send `device_ids` read as before; a list of ids is read whole.
  auto devices = read_history_filters(Json::parse(R"({"device_scope":"device","device_ids":["a","b"]})"));
  ASSERT_TRUE(devices.ok());
  EXPECT_EQ(devices->device_ids, (std::vector<std::string>{"a", "b"}));
  // Absent ids stay unset, which is distinct from an empty list.
  EXPECT_FALSE(obj->device_ids);
  // A single string is not taken as a list of one, and one element of the wrong type refuses the
  // whole input.
  EXPECT_FALSE(read_history_filters(Json::parse(R"({"device_ids":"a"})")).ok());
  EXPECT_FALSE(read_history_filters(Json::parse(R"({"device_ids":["a",1]})")).ok());
}

// Each key is written even when its value is missing, so a reader of the JSON can tell a null from
// an unknown field. The list below fixes both the set of keys and their order; a new record field
// has to be added here at its place.
TEST(HistoryRecordJson, KeysInFieldOrderWithNullsForMissingAndNonFinite) {
  HistoryRecord r;
  r.id = 7;
  r.timestamp = "2024-03-10 09:00:00";
  // JSON has no notation for infinity, so such a duration must come out as null.
  r.duration_seconds = std::numeric_limits<double>::infinity();
  r.sync_has_audio = true;
  r.transcribed_text = "hi";
  const OrderedJson j = to_json(r);
  std::vector<std::string> keys;
  // Collects the keys in iteration order, because looking them up by name would not notice a
  // change of order.
  for (const auto& item : j.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id",
                                            "timestamp",
                                            "audio_path",
                                            "duration_seconds",
                                            "profile_id",
                                            "transcription_latency_seconds",
                                            "transcribed_text",
                                            "report_markdown",
                                            "report_plain_text",
                                            "report_html",
                                            "artifact_type",
                                            "report_type",
                                            "expected_transcription",
                                            "stt_model_used",
                                            "windows_username",
                                            "primary_stt_text",
                                            "secondary_stt_text",
                                            "sync_id",
                                            "sync_status",
                                            "sync_expires_at",
                                            "sync_source_device_id",
                                            "sync_has_audio",
                                            "transcription_status",
                                            "transcription_error",
                                            "audio_file_exists"}));
  EXPECT_TRUE(j["duration_seconds"].is_null());
  EXPECT_EQ(j["sync_has_audio"], true);
  // The record above never sets a status, so this is the default it starts with.
  EXPECT_EQ(j["transcription_status"], "completed");
  EXPECT_TRUE(j["audio_path"].is_null());
  EXPECT_TRUE(j["audio_file_exists"].is_null());
}

// Opens the history database before each test, so the tables, index and triggers are there when a
// test writes its rows with raw SQL. A failed assertion in SetUp keeps the test body from running.
class HistoryListTest : public HistoryTest {
 protected:
  void SetUp() override { ASSERT_TRUE(open_history_db(paths_.db_path).ok()); }

  // Lists through the public entry point and keeps only the ids, in listing order. A failed
  // listing is reported as a test failure and returns nothing, so a test that expects an empty
  // list cannot pass because of an error.
  std::vector<std::int64_t> ids(const HistoryFilters& filters) const {
    auto records = list_history_records(filters);
    EXPECT_TRUE(records.ok()) << (records.ok() ? "" : records.error());
    std::vector<std::int64_t> out;
    if (records.ok()) {
      for (const auto& r : *records) out.push_back(r.id);
    }
    return out;
  }
};

// Row i is stamped i minutes after the start, so the highest id is the newest. The 1100 rows
// exceed both the default page of 200 and the cap of 1000; without that the two limits could not
// be seen.
TEST_F(HistoryListTest, PagingNewestFirstWithinLimits) {
  raw_exec(paths_.db_path,
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1100) "
           "INSERT INTO Transcriptions (stt_model_used, timestamp) "
           "SELECT 'm', datetime('2024-01-01 00:00:00', '+' || i || ' minutes') FROM n");
  const auto page = [&](std::optional<std::int64_t> limit, std::optional<std::int64_t> offset) {
    HistoryFilters f;
    f.limit = limit;
    f.offset = offset;
    return ids(f);
  };
  const auto none = page(std::nullopt, std::nullopt);
  // Stops here on a wrong size, since front() and back() of an empty vector are undefined.
  ASSERT_EQ(none.size(), 200u);
  EXPECT_EQ(none.front(), 1100);
  EXPECT_EQ(none.back(), 901);
  EXPECT_EQ(page(0, std::nullopt), (std::vector<std::int64_t>{1100}));
  EXPECT_EQ(page(-5, -3), (std::vector<std::int64_t>{1100}));
  EXPECT_EQ(page(5000, std::nullopt).size(), 1000u);
  // An offset of 5 passes over 1100 to 1096, so the page starts at 1095.
  EXPECT_EQ(page(3, 5), (std::vector<std::int64_t>{1095, 1094, 1093}));
  // An offset equal to the number of rows is a valid, empty page.
  EXPECT_TRUE(page(10, 1100).empty());
}

TEST_F(HistoryListTest, FiltersByLocalDaysUserTextAndDevice) {
  ScopedTimeZone tz(kChile);
  // Rows 1 to 4 sit on the edges of 8 September, which lasts only 23 hours in this zone: from
  // 04:00:00 UTC to just before 03:00:00 UTC the next day. Row 1 is one second too early, row 2
  // the first moment, row 3 the last second and row 4 the start of the 9th.
  raw_exec(paths_.db_path, R"sql(
    INSERT INTO Transcriptions (id, stt_model_used, timestamp, transcribed_text, report_plain_text, report_markdown,
                                windows_username, sync_id, sync_status, sync_source_device_id) VALUES
      (1, 'm', '2024-09-08 03:59:59', 'Saturday night', NULL, NULL, 'ana', NULL, NULL, NULL),
      (2, 'm', '2024-09-08 04:00:00', 'Sunday 01:00 local', NULL, NULL, 'axb', 's2', 'cloud', 'me'),
      (3, 'm', '2024-09-09 02:59:59', 'late sunday', 'PLAIN report', NULL, 'a_b', 's3', 'cloud', 'them'),
      (4, 'm', '2024-09-09 03:00:00', 'monday', NULL, '# Markdown Ärzte', 'bob', 's4', 'error', NULL),
      (5, 'm', '2024-09-09 04:00:00', '100% sure', NULL, NULL, 'bob', NULL, NULL, NULL),
      (6, 'm', '2024-09-09 05:00:00', 'demoted', NULL, NULL, 'cy', 's6', 'local', 'them');
  )sql");
  const auto with = [](auto fill) {
    HistoryFilters f;
    fill(f);
    return f;
  };
  using V = std::vector<std::int64_t>;
  EXPECT_EQ(ids(with([](auto& f) { f.start_date = "2024-09-08"; })), (V{6, 5, 4, 3, 2}));
  EXPECT_EQ(ids(with([](auto& f) { f.end_date = "2024-09-08"; })), (V{3, 2, 1}));
  EXPECT_EQ(ids(with([](auto& f) {
              f.start_date = "2024-09-08";
              f.end_date = "2024-09-08";
            })),
            (V{3, 2}));
  // What the user types is searched for as typed: `_` and `%` are no wildcards.
  EXPECT_EQ(ids(with([](auto& f) { f.username_contains = "A_B"; })), (V{3})) << "case free";
  EXPECT_EQ(ids(with([](auto& f) { f.username_contains = "%"; })), V{});
  // This and the next search find words held only in the plain-text and Markdown columns, so
  // leaving either out of the condition would show.
  EXPECT_EQ(ids(with([](auto& f) { f.text_contains = "plain"; })), (V{3}));
  EXPECT_EQ(ids(with([](auto& f) { f.text_contains = "markdown"; })), (V{4}));
  EXPECT_EQ(ids(with([](auto& f) { f.text_contains = "ärzte"; })), V{}) << "LIKE folds ASCII letters only";
  EXPECT_EQ(ids(with([](auto& f) { f.text_contains = "0% s"; })), (V{5}));
  EXPECT_EQ(ids(with([](auto& f) { f.text_contains = "0%s"; })), V{});
  EXPECT_EQ(ids(with([](auto& f) { f.text_contains = "%%%"; })), V{});
  EXPECT_EQ(ids(with([](auto& f) { f.text_contains = "sund_y"; })), V{});
  // The source device decides, not the status: row 4 (dictated here while offline: its push failed, so it
  // kept its sync id and has no source device) is this computer's, and row 6 (another device's, demoted to
  // local) stays that device's.
  EXPECT_EQ(ids(with([](auto& f) { f.device_scope = " This "; })), (V{5, 4, 1}));
  // Knowing its own id adds row 2, which was synced but came from this device.
  EXPECT_EQ(ids(with([](auto& f) {
              f.device_scope = "this";
              f.local_device_id = "me";
            })),
            (V{5, 4, 2, 1}));
  // Without a local id nothing marks row 2 as this computer's, so it is listed with the others.
  // Row 4 stays out because it has no source device.
  EXPECT_EQ(ids(with([](auto& f) { f.device_scope = "other"; })), (V{6, 3, 2}));
  EXPECT_EQ(ids(with([](auto& f) {
              f.device_scope = "other";
              f.local_device_id = "me";
            })),
            (V{6, 3}));
  EXPECT_EQ(ids(with([](auto& f) {
              f.device_scope = "device";
              f.device_id = "me";
              f.local_device_id = "me";
            })),
            (V{5, 4, 2, 1}));
  EXPECT_EQ(ids(with([](auto& f) {
              f.device_scope = "device";
              f.device_id = "them";
            })),
            (V{6, 3}));
  EXPECT_EQ(ids(with([](auto& f) {
              f.device_scope = "device";
              f.device_ids = std::vector<std::string>{"them", "me"};
            })),
            (V{6, 3, 2}))
      << "an entry of two devices, neither of them this computer";
  // The text condition is joined to the whole device group. Were the OR parts of that group not in
  // parentheses, rows without a source device could slip past the text search.
  EXPECT_EQ(ids(with([](auto& f) {
              f.device_scope = "device";
              f.device_ids = std::vector<std::string>{"them", "me"};
              f.local_device_id = "me";
              f.text_contains = "sunday";
            })),
            (V{3, 2}));
  EXPECT_EQ(ids(with([](auto& f) {
              f.device_scope = "device";
              f.device_ids = std::vector<std::string>{"them", "me"};
              f.local_device_id = "me";
            })),
            (V{6, 5, 4, 3, 2, 1}));
}

// The trigram index only narrows a text search: every search finds the rows that contain the text as
// typed, over rows written before the index existed (built on the first open), changed or deleted since.
TEST_F(HistoryListTest, TextIndexFindsWhatTheFullScanFinds) {
  // Puts the file back to a state without the index. The triggers have to go along with the table,
  // because a trigger writing to a missing table would make the inserts below fail.
  raw_exec(paths_.db_path,
           "DROP TRIGGER TranscriptionsText_insert; DROP TRIGGER TranscriptionsText_delete; "
           "DROP TRIGGER TranscriptionsText_update; DROP TABLE TranscriptionsText;");
  raw_exec(paths_.db_path, R"sql(
    INSERT INTO Transcriptions (id, stt_model_used, timestamp, transcribed_text, report_plain_text, report_markdown)
    VALUES
      (1, 'm', '2024-01-01 00:00:01', 'Referral to Cardiology', NULL, NULL),
      (2, 'm', '2024-01-01 00:00:02', NULL, 'plain CARDIOLOGY note', '# Ärzte und Übersicht'),
      (3, 'm', '2024-01-01 00:00:03', 'says "quoted" words', NULL, '100% sure_ok'),
      (4, 'm', '2024-01-01 00:00:04', 'kept then changed', NULL, NULL),
      (5, 'm', '2024-01-01 00:00:05', 'deleted cardiology', NULL, NULL),
      (7, 'm', '2024-01-01 00:00:07', 'x😀yz', 'ÉCHO', NULL),
      (8, 'm', '2024-01-01 00:00:08', 'saved in C:\records\a_b 50%', NULL, NULL);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200)
    INSERT INTO Transcriptions (id, stt_model_used, timestamp, transcribed_text)
    SELECT 100 + i, 'm', datetime('2023-01-01', '+' || i || ' seconds'), 'bulk cardiology ' || i FROM n;
  )sql");
  ASSERT_TRUE(open_history_db(paths_.db_path).ok());  // builds the index from the rows above
  // Rows 1, 2 and 5 and the 1200 bulk rows contain "dio" in either case, which makes 1203. A lower
  // count would mean the rebuild missed rows.
  ASSERT_EQ(scalar(paths_.db_path,
                   "SELECT count(*) FROM TranscriptionsText WHERE TranscriptionsText MATCH "
                   "'\"dio\"'"),
            "1203");
  // Changes made after the build reach the index only through its triggers. Row 4 must stop
  // answering to "kept" and start answering to "nephro", row 5 must vanish and row 6 must appear.
  raw_exec(paths_.db_path,
           "UPDATE Transcriptions SET transcribed_text = 'now about nephrology' WHERE id = 4;"
           "DELETE FROM Transcriptions WHERE id = 5;"
           "INSERT INTO Transcriptions (id, stt_model_used, timestamp, report_plain_text) VALUES (6, 'm', "
           "'2024-01-01 00:00:06', 'new cardiology row');");

  // Case the index folds and LIKE does not ("ärzte", "écho"), wildcards alone or between stretches,
  // texts of one or two characters, a character outside the BMP.
  const char* searches[] = {"cardiology",
                            "CARDIO",
                            "ärzte",
                            "Ärzte",
                            "Über",
                            "\"quoted\"",
                            "0% s",
                            "sure_o",
                            "e_ok",
                            "kept",
                            "nephro",
                            "ab",
                            "xyzzy",
                            "ology n",
                            "c%logy",
                            "r_ferral",
                            "  spaced  ",
                            "é",
                            "%",
                            "_",
                            "%%_",
                            "50%",
                            "a_b 5",
                            "C:\\rec",
                            "\\a_",
                            "\\",
                            "écho",
                            "ÉCHO",
                            "x\xF0\x9F\x98\x80y",
                            "\xF0\x9F\x98\x80y",
                            "a\x80"
                            "bc"};
  // The first page and one past the first thousand matches (the index names too many rows there).
  const std::pair<std::int64_t, std::int64_t> pages[] = {{200, 0}, {1000, 900}};
  for (const char* text : searches) {
    for (const auto& [limit, offset] : pages) {
      HistoryFilters filters;
      filters.text_contains = text;
      filters.limit = limit;
      filters.offset = offset;
      // The text as typed, ASCII letters in either case (SQLite's lower() folds those alone, as LIKE).
      const std::string typed = "lower('" + std::string(env::trim_unicode(text)) + "')";
      // Uses instr, which knows no wildcards, so the expected rows do not rest on the LIKE
      // escaping under test. For a NULL column the result is NULL, which does not count as a
      // match.
      const auto contains = [&](const char* column) {
        return "instr(lower(" + std::string(column) + "), " + typed + ") > 0";
      };
      std::vector<std::int64_t> expected;
      // The timestamps are distinct, so sorting by them alone settles the order and both queries
      // cut the same page.
      for (const auto& row :
           raw_query(paths_.db_path, "SELECT id FROM Transcriptions WHERE " + contains("transcribed_text") +
                                         " OR " + contains("report_plain_text") + " OR " +
                                         contains("report_markdown") + " ORDER BY timestamp DESC LIMIT " +
                                         std::to_string(limit) + " OFFSET " + std::to_string(offset))) {
        expected.push_back(std::stoll(row[0]));
      }
      EXPECT_EQ(ids(filters), expected) << text << " from " << offset;
    }
  }
}

// The trigram index still narrows a text with `%` or `_` in it: they are characters of its trigrams now.
TEST_F(HistoryListTest, TextWithWildcardCharactersIsFoundThroughTheTrigramIndex) {
  HistoryFilters filters;
  filters.text_contains = "50% off_peak";
  // Asks for the prefilter outright, so the outcome does not depend on how many rows the index
  // would name.
  const HistoryQuery query = build_history_query(filters, TextPrefilter::rows_first);
  auto db = sqlite::Connection::open(paths_.db_path.string(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(db.ok()) << db.error();
  auto plan = db->prepare("EXPLAIN QUERY PLAN " + query.sql);
  ASSERT_TRUE(plan.ok()) << plan.error();
  plan->bind_all(query.params);
  std::string steps;
  for (;;) {
    auto row = plan->step();
    ASSERT_TRUE(row.ok()) << row.error();
    if (!*row) break;
    // Column 3 of EXPLAIN QUERY PLAN holds the readable description of the step.
    steps += plan->column_bytes(3) + "\n";
  }
  // The index must run first and hand its row ids to a primary-key lookup. The reverse order would
  // visit the whole history and test each row against the index.
  EXPECT_NE(steps.find("SCAN TranscriptionsText VIRTUAL TABLE INDEX"), std::string::npos) << steps;
  EXPECT_NE(steps.find("SEARCH T USING INTEGER PRIMARY KEY"), std::string::npos) << steps;
}

// A filter text is bounded in characters (not bytes), with a message that says so; up to the bound it is
// searched for.
TEST_F(HistoryListTest, FilterTextsLongerThanTheBoundAreRefused) {
  // Exactly 1000 characters but 1001 bytes, as "é" takes two bytes in UTF-8. A bound counted in
  // bytes would refuse it.
  const std::string longest = std::string(kMaxFilterTextChars - 1, 'a') + "é";
  raw_exec(paths_.db_path,
           "INSERT INTO Transcriptions (id, stt_model_used, timestamp, transcribed_text, "
           "windows_username) VALUES (1, 'm', '2024-01-01 00:00:00', 'x" +
               longest + "', '" + longest + "')");
  // One character over the bound.
  const std::string too_long = std::string(kMaxFilterTextChars, 'a') + "é";
  const std::string megabyte(1 << 20, '%');
  struct Case {
    std::optional<std::string> user, text;
    std::optional<std::string> error;  // none: row 1 is found
  };
  // The padded user name passes although its blanks take it beyond 1000 characters, so trimming
  // comes before counting. In the last case the search text is fine and the user name alone causes
  // the refusal.
  const Case cases[] = {
      {std::nullopt, longest, std::nullopt},
      {"  " + longest + "  ", std::nullopt, std::nullopt},
      {std::nullopt, too_long, "The search text is too long: at most 1000 characters."},
      {std::nullopt, megabyte, "The search text is too long: at most 1000 characters."},
      {too_long, "x", "The user name filter is too long: at most 1000 characters."},
  };
  for (const auto& c : cases) {
    HistoryFilters filters;
    filters.username_contains = c.user;
    filters.text_contains = c.text;
    auto records = list_history_records(filters);
    if (c.error) {
      ASSERT_FALSE(records.ok());
      EXPECT_EQ(records.error(), *c.error);
    } else {
      ASSERT_TRUE(records.ok()) << records.error();
      ASSERT_EQ(records->size(), 1u);
      EXPECT_EQ(records->front().id, 1);
    }
  }
}

// The long-lived read connection follows the file at the history path: one deleted and written anew,
// or another path, is read afresh.
TEST_F(HistoryListTest, ListingReadsTheFileNowAtTheHistoryPath) {
  raw_exec(paths_.db_path, "INSERT INTO Transcriptions (stt_model_used, timestamp) VALUES ('m', 'first')");
  // This first listing matters beyond its result: it leaves a read connection open on the file
  // that is about to be deleted.
  ASSERT_EQ(ids({}), (std::vector<std::int64_t>{1}));
  fs::remove(paths_.db_path);
  ASSERT_TRUE(open_history_db(paths_.db_path).ok());
  // The ids differ from the deleted file's, so an answer from the old connection would be
  // recognised. These timestamps are no dates and sort as plain text, "b" ahead of "a".
  raw_exec(paths_.db_path,
           "INSERT INTO Transcriptions (id, stt_model_used, timestamp) VALUES (7, 'm', 'a'), (8, 'm', 'b')");
  EXPECT_EQ(ids({}), (std::vector<std::int64_t>{8, 7}));

  const fs::path other = paths_.db_path.parent_path() / "other.db";
  // Nothing has been written to this second path, and listing it must give an empty list, not an
  // error and not the rows of the previous file.
  env_.set("VELLORAND_HISTORY_DB_PATH", other.string());
  EXPECT_EQ(ids({}), std::vector<std::int64_t>{});
}

TEST_F(HistoryListTest, RowsAreReadIntoRecordsAndUnreadableRowsSkipped) {
  ScopedTimeZone tz("UTC0");
  // A file from another writer whose status column allows NULL.
  fs::remove(paths_.db_path);
  raw_exec(paths_.db_path,
           "CREATE TABLE Transcriptions (id INTEGER PRIMARY KEY AUTOINCREMENT, audio_recording_id INTEGER, "
           "transcribed_text TEXT, stt_model_used TEXT NOT NULL, timestamp TIMESTAMP NOT NULL, "
           "transcription_status TEXT)");
  // Opening has to add what the foreign table lacks: the statements below use its duration,
  // profile and sync columns, none of which were in the CREATE TABLE above.
  ASSERT_TRUE(open_history_db(paths_.db_path).ok());
  const fs::path audio = recording("a.ogg");
  NewHistoryRecord r = dictation(audio, "2024-03-10 08:00:00", 0.0);
  r.sync_has_audio = false;
  insert(r);
  // Each row strays in one way: row 2 has text where a number belongs, row 3 a numeric time, a
  // NULL status and 5 as a flag, and row 4 a blob for a time. Row 5 is an ordinary row without a
  // recording.
  raw_exec(paths_.db_path, R"sql(
    UPDATE Transcriptions SET duration_seconds = 2.5 WHERE id = 1;
    INSERT INTO Transcriptions (id, stt_model_used, timestamp, profile_id) VALUES (2, 'm', '2024-03-10 09:00:00', 'abc');
    INSERT INTO Transcriptions (id, stt_model_used, timestamp, transcription_status, sync_has_audio)
      VALUES (3, 'm', 1700000000, NULL, 5);
    INSERT INTO Transcriptions (id, stt_model_used, timestamp) VALUES (4, 'm', X'00');
    INSERT INTO Transcriptions (id, stt_model_used, timestamp) VALUES (5, 'm', '2024-03-10 07:00:00');
  )sql");
  auto records = list_history_records({});
  ASSERT_TRUE(records.ok()) << records.error();
  // Row 2 (a text profile id) is skipped; numbers sort after texts, blobs after everything else.
  std::vector<std::int64_t> order;
  for (const auto& rec : *records) order.push_back(rec.id);
  // SQLite ranks numbers below text and text below blobs, so newest-first yields the blob (4), the
  // texts by time (1, then 5) and the number (3). One unreadable row costs only itself, not the
  // whole listing.
  EXPECT_EQ(order, (std::vector<std::int64_t>{4, 1, 5, 3}));
  const auto& first = (*records)[1];
  EXPECT_EQ(first.audio_path, audio.string());
  EXPECT_EQ(first.duration_seconds, 2.5) << "an audio duration of 0 gives way to the row's own";
  EXPECT_EQ(first.sync_has_audio, false);
  EXPECT_EQ(first.stt_model_used, "unknown");
  EXPECT_EQ(first.timestamp, "2024-03-10 08:00:00");
  EXPECT_EQ((*records)[2].duration_seconds, 0.0);
  EXPECT_EQ((*records)[3].timestamp, "2023-11-14 22:13:20");
  EXPECT_EQ((*records)[3].transcription_status, "completed");
  // A flag of 5 reads as true, like any nonzero number.
  EXPECT_EQ((*records)[3].sync_has_audio, true);
  EXPECT_EQ((*records)[0].timestamp, "-");
  EXPECT_EQ(first.audio_file_exists, true);
  // Tests for an unset value, which differs from the explicit false below: there the record has a
  // path, but its file is gone.
  EXPECT_FALSE((*records)[2].audio_file_exists) << "no path, nothing to say";

  // A recording removed behind the history's back: the row keeps its path and says the file is gone.
  fs::remove(audio);
  // Nothing in the database changed, so the new answer can only come from looking at the disk
  // again on each listing.
  auto again = list_history_records({});
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ((*again)[1].audio_path, audio.string());
  EXPECT_EQ((*again)[1].audio_file_exists, false);
}

TEST_F(HistoryListTest, CommandAnswersEmptyWhenHistoryAndSyncAreOff) {
  // One row is stored first, so that the empty answer below comes from the settings and not from
  // an empty history.
  insert(dictation(std::nullopt, "2024-03-10 08:00:00"));
  FakeClock clock;
  const auto store_with = [&](const std::string& name, const std::string& content) -> settings::OpenStore {
    return settings::SettingsStore::load(dir_.write(name, content), clock, std::chrono::milliseconds(100));
  };
  auto off = history_list(store_with("off.json", R"({"history_enabled": false, "sync_enabled": false})"),
                          std::nullopt);
  ASSERT_TRUE(off.ok());
  EXPECT_EQ(off->dump(), "[]");

  env_.set("VELLORAND_HISTORY_DISABLE", "1");  // the list ignores the switch
  // Only history is switched off here. The sync setting is absent and defaults to on, and either
  // one being on is enough to list the rows.
  auto on = history_list(store_with("sync.json", R"({"history_enabled": false})"), std::nullopt);
  ASSERT_TRUE(on.ok());
  ASSERT_EQ(on->size(), 1u);
  EXPECT_EQ((*on)[0]["transcribed_text"], "text of 2024-03-10 08:00:00");
  // A store that cannot be opened reads as the defaults: both on.
  EXPECT_EQ(history_list(settings::OpenStore(Err{"store unreadable"}), std::nullopt)->size(), 1u);

  // Overwrites the history file with bytes that lack the SQLite header. The test relies on this
  // relative path being the one the fixture's history path points to.
  dir_.write("data/history.db", std::string(4096, 'q'));
  auto broken = history_list(store_with("on.json", "{}"), std::nullopt);
  ASSERT_FALSE(broken.ok());
  // SQLite's own message reaches the caller unchanged, so damage to the file is not mistaken for
  // an empty history.
  EXPECT_EQ(broken.error(), "file is not a database");
}

}  // namespace
}  // namespace vellorand::history::test
