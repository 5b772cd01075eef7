// The document memory against the fake service on a fake clock: which lookup answers lead to a scan and
// a refresh, how the map of recent attempts prunes and blocks, and what is logged.
#include "context_capture/document_memory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "context_capture/context_fixture.h"

namespace vellorand::context_capture {
namespace {

using backend::LogCapture;
using fake_service::Reply;
using json::Json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr const char* kWorkflow = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b";
// The tests hand this key to the task ready-made, so nothing here depends on how a key is built
// from the window.
constexpr const char* kKey = "winword.exe|Report.docx";
constexpr const char* kLookupPath = "/transcriptions/context/document-memory/lookup";
constexpr const char* kRefreshPath = "/transcriptions/context/document-memory/refresh";

DocumentScanSnapshot scan_with(std::optional<std::string> text) {
  DocumentScanSnapshot scan;
  scan.captured_at = "2026-12-15T09:30:00Z";
  scan.foreground_window = {{"hwnd", 42}, {"title", "Report.docx - Word"}, {"processName", "WINWORD.EXE"}};
  scan.focused_control = {{"hwnd", 43}, {"title", ""}, {"className", "_WwG"}, {"caretHwnd", 43}};
  scan.available = text.has_value();
  scan.source = text ? std::optional<std::string>("uiAutomationDocumentRange") : std::nullopt;
  scan.char_count = text ? char_count(*text) : 0;
  // The move comes last because the lines above still read the text.
  scan.text = std::move(text);
  return scan;
}

// An entry as the test writes it: its age at the start of the task.
struct Aged {
  std::string status;
  std::int64_t age_ms = 0;
  bool operator==(const Aged&) const = default;
};
using AgedMap = std::map<std::string, Aged>;

// The tests look at the map and the requests straight after run(), so lookup, scan and refresh
// have to be finished when run_document_memory returns.
class DocumentMemoryTest : public ContextTest {
 protected:
  DocumentMemoryEnv env() {
    // The callback reads scan_ and scan_fails_ through this, so a change between two runs takes
    // effect in the same fixture. It counts before it throws, so a failed scan is counted as well.
    return {memory_, clock_,
            [this](std::optional<WindowHandle> target) {
              ++scans_;
              EXPECT_EQ(target, WindowHandle{42});
              if (scan_fails_) throw std::runtime_error("scan crashed");
              return scan_;
            },
            tasks_};
  }
  DocumentMemoryTask task() const { return {WindowHandle{42}, client("k"), kWorkflow, kKey, raw_context_}; }
  void run() { run_document_memory(env(), task()); }

  // An age turns into a timestamp: 10,000 becomes now minus 10,000 ms. The fake clock must stand
  // further from 1970 than the largest age, or the unsigned subtraction would wrap. A failed
  // ASSERT leaves just this helper, not the calling test.
  void set_entries(const AgedMap& entries) {
    auto guard = memory_.lock();
    ASSERT_TRUE(guard.ok());
    (*guard)->clear();
    const std::uint64_t now = now_unix_ms(clock_);
    for (const auto& [key, aged] : entries)
      (**guard)[key] = DocumentMemoryEntry{aged.status, now - static_cast<std::uint64_t>(aged.age_ms)};
  }
  // The map with each entry's age now (the fake clock stands still unless a test moves it).
  AgedMap entries() {
    auto guard = memory_.lock();
    // ASSERT needs a function that returns void, so a poisoned map is reported by an exception
    // here.
    if (!guard.ok()) throw std::logic_error("document memory poisoned");
    AgedMap out;
    const std::uint64_t now = now_unix_ms(clock_);
    for (const auto& [key, entry] : **guard)
      out[key] = Aged{entry.status, static_cast<std::int64_t>(now - entry.updated_at)};
    return out;
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& request : service_.requests()) out.push_back(request.path);
    return out;
  }

  DocumentMemory memory_{"lock"};
  Json raw_context_ = {{"foregroundWindow", {{"processName", "WINWORD.EXE"}, {"title", "Report.docx"}}}};
  DocumentScanSnapshot scan_ = scan_with("Quarterly report\nfor Paris");
  bool scan_fails_ = false;
  std::atomic<int> scans_{0};
};

// The document's entry is pending during a scan. It is removed after a refresh that answers ready,
// and turns to failed after a scan without usable text or a refresh with another outcome, which
// holds off new scans for a while. The exception is a refresh whose connection closes without an
// answer: nothing is left behind, so the next start may scan at once.
TEST_F(DocumentMemoryTest, LookupAnswersAndTheMapOfRecentAttempts) {
  const std::vector<std::string> lookup_only = {kLookupPath};
  const std::vector<std::string> refreshed = {kLookupPath, kRefreshPath};
  struct Case {
    const char* name;
    Reply lookup;
    AgedMap before;
    AgedMap after;
    std::vector<std::string> requests;
    std::vector<std::string> log_parts;
    // The members from here on have defaults, so cases that stop at the lookup can leave them out.
    Reply refresh = Reply::json({{"status", "ready"}, {"cache_hit", false}});
    std::optional<std::string> scan_text = "Quarterly report\nfor Paris";
    bool scan_fails = false;
  };
  const Json missing = {{"status", "missing"}};
  const std::string skipped = "[INFO] Document scan skipped | workflow_id=" + std::string(kWorkflow) +
                              " | window_key=" + kKey + ": being scanned or failed lately";
  // The two statuses expire at different ages. A failed entry of 299,000 ms stays and one of
  // 300,001 goes; a pending one of 119,000 stays and one of 120,001 goes, so a scan that did not
  // finish does not block its document for good. char_count=26 counts the line break as one
  // character (16 + 1 + 9), although the excerpt writes it as a backslash and an n, which keeps
  // the log entry on one line. A cache_hit of "yes" is not a boolean and is logged as false.
  const std::vector<Case> cases = {
      {"ready removes a failed entry without a scan",
       Reply::json({{"status", "ready"}}),
       {{kKey, {"failed", 10'000}}},
       {},
       lookup_only,
       {"[INFO] Document memory lookup completed | workflow_id=" + std::string(kWorkflow) +
        " | status=ready | window_key=" + kKey}},
      {"lookup without status: logged as -, nothing else",
       Reply::json({{"document_key", "x"}}),
       {{kKey, {"failed", 10'000}}},
       {{kKey, {"failed", 10'000}}},
       lookup_only,
       {"| status=- | window_key="}},
      {"another status ends the task", Reply::json({{"status", "indexing"}}), {}, {}, lookup_only, {}},
      {"lookup failure leaves the map",
       Reply::json({{"detail", "down"}}, 503),
       {{kKey, {"pending", 1'000}}},
       {{kKey, {"pending", 1'000}}},
       lookup_only,
       {"[WARN] Document memory lookup failed for workflow_id=" + std::string(kWorkflow) +
        ": {\"message\":\"down\",\"request_id\":null,\"status\":503,\"type\":\"backend_response\"}"}},
      {"missing, scanned, refreshed ready: no entry left",
       Reply::json(missing),
       {},
       {},
       refreshed,
       {"[INFO] Document scan summary | workflow_id=" + std::string(kWorkflow) +
            " | available=true | source=uiAutomationDocumentRange | char_count=26 | truncated=false | "
            "title=Report.docx - Word | process=WINWORD.EXE | excerpt=Quarterly report\\nfor Paris",
        "[INFO] Document memory refresh completed | workflow_id=" + std::string(kWorkflow) +
            " | status=ready | cache_hit=false"}},
      {"unsupported is scanned too", Reply::json({{"status", "unsupported"}}), {}, {}, refreshed, {}},
      {"a pending entry blocks (another task is scanning)",
       Reply::json(missing),
       {{kKey, {"pending", 5'000}}},
       {{kKey, {"pending", 5'000}}},
       lookup_only,
       {skipped}},
      {"a failed entry of 200,000 ms blocks",
       Reply::json(missing),
       {{kKey, {"failed", 200'000}}},
       {{kKey, {"failed", 200'000}}},
       lookup_only,
       {skipped}},
      {"a failed entry of 300,001 ms is pruned and the document scanned",
       Reply::json(missing),
       {{kKey, {"failed", 300'001}}},
       {},
       refreshed,
       {}},
      {"a pending entry of 120,001 ms is pruned and the document scanned again",
       Reply::json(missing),
       {{kKey, {"pending", 120'001}}},
       {},
       refreshed,
       {}},
      {"pruning reaches other documents; young ones stay",
       Reply::json(missing),
       {{"a|old failed", {"failed", 300'001}},
        {"b|young failed", {"failed", 299'000}},
        {"c|old pending", {"pending", 120'001}},
        {"d|young pending", {"pending", 119'000}}},
       {{"b|young failed", {"failed", 299'000}}, {"d|young pending", {"pending", 119'000}}},
       refreshed,
       {}},
      {"refresh answering another status: failed",
       Reply::json(missing),
       {},
       {{kKey, {"failed", 0}}},
       refreshed,
       {"| status=queued | cache_hit=true"},
       Reply::json({{"status", "queued"}, {"cache_hit", true}})},
      {"refresh answering no status: failed",
       Reply::json(missing),
       {},
       {{kKey, {"failed", 0}}},
       refreshed,
       {"| status=- | cache_hit=false"},
       Reply::json({{"cache_hit", "yes"}})},
      {"refresh failure: failed",
       Reply::json(missing),
       {},
       {{kKey, {"failed", 0}}},
       refreshed,
       {"[WARN] Document memory refresh failed for workflow_id=" + std::string(kWorkflow) +
        ": {\"message\":\"boom\",\"request_id\":null,\"status\":500,\"type\":\"backend_response\"}"},
       Reply::json({{"detail", "boom"}}, 500)},
      {"refresh without an answer: no entry left, the next start scans again",
       Reply::json(missing),
       {},
       {},
       refreshed,
       {"[WARN] Document memory refresh failed for workflow_id=" + std::string(kWorkflow) + ": ",
        "\"type\":\"request_error\"}"},
       Reply::closed_connection()},
      {"white-space-only scan: no refresh, failed",
       Reply::json(missing),
       {},
       {{kKey, {"failed", 0}}},
       lookup_only,
       {"| available=true | "},
       Reply::json({{"status", "ready"}}),
       " \n\t "},
      {"no text found: no refresh, failed",
       Reply::json(missing),
       {},
       {{kKey, {"failed", 0}}},
       lookup_only,
       {"| available=false | source=- | char_count=0 | truncated=false | "},
       Reply::json({{"status", "ready"}}),
       std::nullopt},
      {"scan thread fails: failed",
       Reply::json(missing),
       {},
       {{kKey, {"failed", 0}}},
       lookup_only,
       {"[WARN] Document scan capture failed for workflow_id=" + std::string(kWorkflow) + ": scan crashed"},
       Reply::json({{"status", "ready"}}),
       "text",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.clear_requests();
    service_.route("POST", kLookupPath, c.lookup);
    service_.route("POST", kRefreshPath, c.refresh);
    scan_ = scan_with(c.scan_text);
    scan_fails_ = c.scan_fails;
    set_entries(c.before);
    // A capture per round keeps the lines of earlier cases out of the search below.
    LogCapture logs(spdlog::level::info);
    run();
    EXPECT_EQ(paths(), c.requests);
    // Entries written during the run show age 0, because the clock does not move between the write
    // and this reading.
    EXPECT_EQ(entries(), c.after);
    const auto lines = logs.messages("app_lib::commands");
    // The parts may sit in different lines and in any order; a case with an empty list checks no
    // log.
    for (const std::string& part : c.log_parts) EXPECT_THAT(lines, Contains(HasSubstr(part)));
  }
}

// The lookup sends the raw context alone, and the refresh puts the scan record beside it. Both
// carry the workflow id and the key of the client as headers.
TEST_F(DocumentMemoryTest, RequestsCarryTheRawContextAndTheScan) {
  service_.route("POST", kLookupPath, Reply::json({{"status", "missing"}}));
  service_.route("POST", kRefreshPath, Reply::json({{"status", "ready"}}));
  run();
  const auto requests = service_.requests();
  // The count is asserted because both elements are indexed below.
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("x-workflow-id"), kWorkflow);
    EXPECT_EQ(request.header("x-api-key"), "k");
  }
  EXPECT_EQ(requests[0].body, json::to_text(Json{{"raw_context", raw_context_}}));
  EXPECT_EQ(requests[1].body,
            json::to_text(Json{{"document_scan", to_json(scan_)}, {"raw_context", raw_context_}}));
}

// The second task runs inside the scan callback of the first. That places it between the first
// task's pending entry and its refresh without relying on timing.
TEST_F(DocumentMemoryTest, TwoTasksForOneDocumentScanItOnce) {
  service_.route("POST", kLookupPath, Reply::json({{"status", "missing"}}));
  service_.route("POST", kRefreshPath, Reply::json({{"status", "ready"}}));
  // The second task passes its lookup while the first one scans.
  DocumentMemoryEnv first = env();
  // The init-capture copies the callback before first.capture_scan is overwritten; looked up
  // later, the new callback would call itself. The nested run locks the map as well, so the first
  // task must not hold that lock while it scans.
  first.capture_scan = [this, scan = first.capture_scan](std::optional<WindowHandle> target) {
    run();
    EXPECT_EQ(entries(), (AgedMap{{kKey, {"pending", 0}}}));
    return scan(target);
  };
  run_document_memory(first, task());
  EXPECT_EQ(scans_, 1);
  // The second lookup belongs to the nested run, which stops there; the refresh is the first
  // task's.
  EXPECT_THAT(paths(), ElementsAre(kLookupPath, kLookupPath, kRefreshPath));
  EXPECT_THAT(entries(), IsEmpty());
}

// With a poisoned map a task cannot tell whether another one is scanning, and it scans instead of
// giving up. The queued answer would otherwise leave a failed entry. entries() is not used here,
// since it throws on a poisoned map.
TEST_F(DocumentMemoryTest, PoisonedMapLetsTheScanAndRefreshGoAhead) {
  service_.route("POST", kLookupPath, Reply::json({{"status", "missing"}}));
  service_.route("POST", kRefreshPath, Reply::json({{"status", "queued"}}));
  poison(memory_);
  run();
  EXPECT_EQ(scans_, 1);
  EXPECT_THAT(paths(), ElementsAre(kLookupPath, kRefreshPath));
  EXPECT_TRUE(memory_.is_poisoned());
}

// Minus five seconds converted to an unsigned number would be a huge time and would upset the ages
// computed from it; the reading stops at 0 instead.
TEST_F(DocumentMemoryTest, ClockBefore1970CountsAsZero) {
  FakeClock early(true, Clock::SystemTime(std::chrono::seconds(-5)));
  EXPECT_EQ(now_unix_ms(early), 0u);
  // 490,000 hours are 1,764,000,000,000 ms, more than 32 bits hold, hence the ull on the first
  // factor.
  EXPECT_EQ(now_unix_ms(clock_), 490000ull * 3600 * 1000);
}

}  // namespace
}  // namespace vellorand::context_capture
