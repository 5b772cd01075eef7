// The document scan on the simulated desktop: the cut at 120,000 characters, the choice between the
// Win32 text and UI Automation (and the time each keeps), the script's candidates, and the record.
#include "context_capture/document_scan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "base/time_util.h"
#include "context_capture/snapshot_script.h"
#include "platform/sim/desktop.h"
#include "support/source_dir.h"
#include "support/temp_dir.h"

namespace vellorand::context_capture {
namespace {

using namespace std::chrono_literals;
using json::Json;
using platform::OsResult;
using platform::ProcessOutput;
using platform::ProcessRequest;
namespace sim = platform::sim;
namespace fs = std::filesystem;

// 2026-12-15T09:30:00Z
const Clock::SystemTime kStart{std::chrono::seconds(1797327000)};

// Every reading of the time is one second past the one before, so a record shows which reading it kept.
class TickingClock final : public Clock {
 public:
  SteadyTime now() const override { return inner_.now(); }
  // The clock moves before it is read, so the first reading is one second after kStart. now() and
  // the waits pass through without a tick and do not shift the numbering.
  SystemTime system_now() const override {
    inner_.advance(1s);
    return inner_.system_now();
  }
  void sleep_for(Duration duration) override { inner_.sleep_for(duration); }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, SteadyTime deadline,
                  const std::function<bool()>& ready) override {
    return inner_.wait_until(lock, cv, deadline, ready);
  }

 private:
  mutable FakeClock inner_{true, kStart};
};

// The text of the n-th system time that a fresh TickingClock gives; reading(2) lies two seconds
// after kStart.
std::string reading(int n) {
  return time_util::rfc3339_utc(kStart + std::chrono::seconds(n));
}

// n characters mixing one-unit (é) and two-unit (𝄞) UTF-16 characters, so the cut counts scalar values.
std::string mixed_text(size_t n) {
  // 120,000 of these characters are 180,000 UTF-16 units and 360,000 bytes, so a limit applied to
  // either would keep fewer characters and fail the comparison.
  std::string text;
  for (size_t i = 0; i < n; ++i) text += i % 2 == 0 ? "\u00e9" : "\U0001D11E";
  return text;
}

struct DocumentScan : ::testing::Test {
  // The clock is declared before the desktop because the desktop is built from it. It is separate
  // from the clock that a scan reads.
  FakeClock desktop_clock{true, kStart};
  std::shared_ptr<sim::SimDesktop> desktop = std::make_shared<sim::SimDesktop>(desktop_clock);
  DesktopAccess access{desktop, desktop, desktop, desktop, desktop};

  struct App {
    WindowHandle window = 0;
    WindowHandle control = 0;
  };
  // The new window gets the focus last, so in the loops below a scan without a target reads the
  // latest app although the earlier windows remain.
  App app(const std::string& control_class, const std::string& text) {
    App a;
    a.window = desktop->create_window(
        sim::WindowSpec{"WriterFrame", "Letter - Writer", 0, "C:\\Program Files\\Writer\\writer.exe", false});
    a.control = desktop->add_control(a.window, sim::ControlSpec{control_class, text});
    desktop->focus_window(a.window);
    return a;
  }
  // Each scan starts a clock of its own at kStart.
  Json scan(std::optional<WindowHandle> target = std::nullopt) {
    TickingClock clock;
    return to_json(capture_document_scan(access, clock, target));
  }
};

// The record counts after the cut, so 120,000 and 120,001 characters give the same charCount and
// text, and truncated alone tells them apart. Exactly 120,000 is not truncated.
TEST_F(DocumentScan, TextsAreCutAt120000CharactersInEveryNativeSource) {
  enum class Via { Edit, DocumentRange, Value };
  struct Case {
    Via via;
    size_t chars;
    std::string source;
  };
  const std::vector<Case> cases = {
      {Via::Edit, 120000, "win32FullText"},
      {Via::Edit, 120001, "win32FullText"},
      {Via::DocumentRange, 120000, "uiAutomationDocumentRange"},
      {Via::DocumentRange, 120001, "uiAutomationDocumentRange"},
      {Via::Value, 120001, "uiAutomationValuePattern"},
  };
  for (const auto& c : cases) {
    const std::string name = c.source + " " + std::to_string(c.chars);
    const std::string text = mixed_text(c.chars);
    // The edit class hands out its text through Win32. The browser class gets no control text, so
    // what the record holds must come from automation.
    const auto a = app(c.via == Via::Edit ? "RichEdit50W" : "Chrome_RenderWidgetHostHWND",
                       c.via == Via::Edit ? text : "");
    sim::UiaSpec spec;
    if (c.via == Via::DocumentRange) spec.document = text;
    if (c.via == Via::Value) spec.value = std::optional<std::string>(text);
    if (c.via != Via::Edit) desktop->set_uia(a.control, spec);
    const Json record = scan();
    EXPECT_EQ(record["source"], c.source) << name;
    EXPECT_EQ(record["available"], true) << name;
    EXPECT_EQ(record["charCount"], 120000) << name;
    EXPECT_EQ(record["truncated"], c.chars > 120000) << name;
    EXPECT_EQ(record["text"], mixed_text(120000)) << name;
    EXPECT_TRUE(record["reason"].is_null()) << name;
  }
}

// The automation text must have more characters than the 5 of "Draft". "déjà!" also has 5 but
// takes 7 bytes, so a comparison of bytes would let it win; "Drafté" wins with 6.
TEST_F(DocumentScan, UiAutomationWinsOnlyWithMoreCharactersAndThenTakesTheTimeAtTheEnd) {
  struct Case {
    std::string name;
    std::string control_class;
    sim::UiaSpec uia;
    Json expected;  // the members the record must have
  };
  const auto document = [](std::string text) {
    sim::UiaSpec spec;
    spec.document = std::move(text);
    return spec;
  };
  sim::UiaSpec value_only;
  value_only.value = std::optional<std::string>("Subject: d\u00e9j\u00e0 vu");
  // An empty document range does not end the search: the value pattern of the same control is used
  // next.
  sim::UiaSpec empty_document_then_value = document("");
  empty_document_then_value.value = std::optional<std::string>("v");
  sim::UiaSpec nothing;
  nothing.value = std::optional<std::string>();  // a value pattern whose value is null
  // The Win32 text is stamped with the first reading. When automation replaces it the clock is
  // read again, hence reading(2). For the browser class the "Draft" in the control is not taken as
  // a Win32 text, and the record bears reading(1).
  const std::vector<Case> cases = {
      {"equal count",
       "RichEdit50W",
       document("d\u00e9j\u00e0!"),
       {{"source", "win32FullText"}, {"text", "Draft"}, {"charCount", 5}, {"capturedAt", reading(1)}}},
      {"fewer characters",
       "RichEdit50W",
       document("abcd"),
       {{"source", "win32FullText"}, {"text", "Draft"}, {"capturedAt", reading(1)}}},
      {"more characters",
       "RichEdit50W",
       document("Draft\u00e9"),
       {{"source", "uiAutomationDocumentRange"},
        {"text", "Draft\u00e9"},
        {"charCount", 6},
        {"capturedAt", reading(2)}}},
      {"value pattern only",
       "Chrome_RenderWidgetHostHWND",
       value_only,
       {{"source", "uiAutomationValuePattern"},
        {"text", "Subject: d\u00e9j\u00e0 vu"},
        {"charCount", 16},
        {"capturedAt", reading(1)}}},
      {"empty document range, then the value",
       "Chrome_RenderWidgetHostHWND",
       empty_document_then_value,
       {{"source", "uiAutomationValuePattern"}, {"text", "v"}}},
      {"no element with text",
       "Chrome_RenderWidgetHostHWND",
       nothing,
       {{"available", false},
        {"source", nullptr},
        {"charCount", 0},
        {"truncated", false},
        {"text", nullptr},
        {"reason", "No automation element"},
        {"capturedAt", reading(1)}}},
  };
  for (const auto& c : cases) {
    const auto a = app(c.control_class, "Draft");
    desktop->set_uia(a.control, c.uia);
    const Json record = scan();
    for (const auto& [key, value] : c.expected.items())
      EXPECT_EQ(record[key], value) << c.name << ": " << key;
  }
}

// With the automation client failing, a PowerShell script takes its place. It is tried on the
// focused control, then on the window, then with 0, and the first run that reports more than 0
// characters ends the search.
TEST_F(DocumentScan, WithoutUiAutomationTheScriptRunsPerCandidateUntilOneCountsCharacters) {
  const auto found = [](size_t chars) {
    return Json{{"available", true},  {"source", "uiAutomationValuePattern"}, {"charCount", chars},
                {"truncated", false}, {"text", std::string(chars, 'x')},      {"reason", nullptr}}
        .dump();
  };
  const std::string no_text =
      R"({"available":false,"source":"uiAutomationDocumentRange","charCount":0,"truncated":false,"text":"","reason":"No full document text exposed by UI Automation"})";
  struct Case {
    std::string name;
    std::string control_class;           // an edit class gives a Win32 text of 5 characters ("Draft")
    std::vector<ProcessOutput> outputs;  // per run; the last one repeats
    size_t runs;
    Json expected;
  };
  // When no run counts characters, the last one decides: in the third case its trimmed error text
  // becomes the reason. A charCount of "12" is a string and counts as 0, so three candidates are
  // tried although available is true; a truncated of 1 likewise becomes false. Against the Win32
  // text the comparison is strict again: 6 beats 5, another 5 does not, and one run is enough in
  // both cases because it counted characters.
  const std::vector<Case> cases = {
      {"no text anywhere",
       "Static",
       {{0, no_text, ""}},
       3,
       {{"available", false},
        {"source", "uiAutomationDocumentRange"},
        {"charCount", 0},
        {"text", ""},
        {"reason", "No full document text exposed by UI Automation"}}},
      {"0 then 500",
       "Static",
       {{0, no_text, ""}, {0, found(500), ""}},
       2,
       {{"available", true}, {"charCount", 500}, {"text", std::string(500, 'x')}, {"reason", nullptr}}},
      {"the last failure is kept",
       "Static",
       {{0, no_text, ""}, {1, "", "  Access denied\r\n"}},
       3,
       {{"available", false}, {"text", nullptr}, {"reason", "Access denied"}}},
      {"invalid JSON",
       "Static",
       {{0, "<xml/>", ""}},
       3,
       {{"available", false}, {"source", nullptr}, {"charCount", 0}, {"reason", "Invalid PowerShell JSON"}}},
      {"a count that is not an unsigned integer",
       "Static",
       {{0, R"({"available":true,"charCount":"12","text":"abc","truncated":1})", ""}},
       3,
       {{"available", true}, {"charCount", 0}, {"truncated", false}, {"text", "abc"}}},
      {"more than the Win32 text",
       "Edit",
       {{0, found(6), ""}},
       1,
       {{"source", "uiAutomationValuePattern"}, {"charCount", 6}, {"capturedAt", reading(2)}}},
      {"as many as the Win32 text",
       "Edit",
       {{0, found(5), ""}},
       1,
       {{"source", "win32FullText"}, {"text", "Draft"}, {"capturedAt", reading(1)}}},
  };
  desktop->fail_uia_client(true);
  for (const auto& c : cases) {
    const auto a = app(c.control_class, "Draft");
    std::vector<std::string> handles;
    desktop->on_process([&](const ProcessRequest& request) {
      const std::string& script = request.arguments.back();
      std::smatch m;
      EXPECT_TRUE(
          std::regex_search(script, m, std::regex(R"(\$TargetHwnd = (-?\d+)\n\$MaxChars = 120000\n)")));
      // The handle is stored before the output is chosen, so the size of the list is the number of
      // this run. With two outputs a third run takes index min(3, 2) - 1 = 1, the last one again.
      handles.push_back(m[1]);
      return OsResult<ProcessOutput>(c.outputs[std::min(handles.size(), c.outputs.size()) - 1]);
    });
    const Json record = scan();
    const std::vector<std::string> all = {std::to_string(a.control), std::to_string(a.window), "0"};
    // Comparing the handles checks the order of the candidates as well as the number of runs: 2
    // runs mean the control and then the window.
    EXPECT_EQ(handles, std::vector<std::string>(all.begin(), all.begin() + c.runs)) << c.name;
    for (const auto& [key, value] : c.expected.items())
      EXPECT_EQ(record[key], value) << c.name << ": " << key;
  }
  // The counts must agree although the automation client failed in these scans, so the failing
  // path has to give back its COM initialization too.
  EXPECT_EQ(desktop->com_uninitializations(), desktop->com_initializations());
}

// Focus and caret come from the scripted thread state of the target window. Another window is then
// brought to the front, so a scan that ignored its argument would show in the record.
TEST_F(DocumentScan, TheRecordDescribesTheTargetAndItsFocus) {
  const auto a = app("RichEdit50W", "Draft");
  const auto caret = desktop->add_control(a.window, sim::ControlSpec{"Caret", ""});
  platform::GuiThreadInfo gui;
  gui.focus = a.control;
  gui.caret = caret;
  gui.menu_owner = a.window;
  desktop->script_gui_thread(a.window, gui);
  // The empty path leaves this window without a process name, which the record gives as null
  // further down.
  const auto front = desktop->create_window(sim::WindowSpec{"Other", "Other", 0, "", false});
  desktop->focus_window(front);

  const Json record = scan(a.window);  // a given target, not the foreground window
  const auto ids = desktop->window_thread_process_id(a.window);
  EXPECT_EQ(record["foregroundWindow"], (Json{{"hwnd", a.window},
                                              {"title", "Letter - Writer"},
                                              {"className", "WriterFrame"},
                                              {"processId", ids.process_id},
                                              {"threadId", ids.thread_id},
                                              {"processName", "writer.exe"}}));
  EXPECT_EQ(record["focusedControl"],
            (Json{{"hwnd", a.control}, {"title", ""}, {"className", "RichEdit50W"}, {"caretHwnd", caret}}));
  EXPECT_EQ(record["source"], "win32FullText");
  // items() walks the keys in sorted order, and the whole list is compared, so an added or a
  // missing member fails the test.
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"available", "capturedAt", "charCount", "focusedControl",
                                            "foregroundWindow", "reason", "source", "text", "truncated"}));

  // Zero means the foreground window; without a focus window the focused control is empty.
  const Json other = scan(0);
  EXPECT_EQ(other["foregroundWindow"]["hwnd"], front);
  EXPECT_TRUE(other["foregroundWindow"]["processName"].is_null());
  EXPECT_EQ(other["focusedControl"]["hwnd"], front);
  // Until here the front window counted as its own focus. A thread state without a focus gives
  // handle 0 and empty texts, not null.
  desktop->script_gui_thread(front, platform::GuiThreadInfo{});
  EXPECT_EQ(scan()["focusedControl"],
            (Json{{"hwnd", 0}, {"title", ""}, {"className", ""}, {"caretHwnd", 0}}));
}

TEST_F(DocumentScan, TheScriptIsTheGoldenText) {
  // The negative handle also pins how a value below zero is written into the script. The script is
  // compared in full, so a change to it has to be made in the stored file as well.
  EXPECT_EQ(document_scan_script(-65536), testing::TempDir::read(fs::path(vellorand::testing::source_dir()) /
                                                                 "context_capture/golden/document_scan.ps1"));
  // The script gets the same limit of 120,000 as the native texts, so a record does not hold more
  // text when it comes from PowerShell.
  EXPECT_NE(document_scan_script(0).find("$TargetHwnd = 0\n$MaxChars = 120000\n"), std::string::npos);
}

}  // namespace
}  // namespace vellorand::context_capture
