// The window, text, COM and PowerShell helpers of context capture, on the simulated desktop.
#include "context_capture/window_access.h"

#include <gtest/gtest.h>

#include "platform/sim/desktop.h"
#include "support/log_capture.h"

namespace vellorand::context_capture {
namespace {

using namespace std::chrono_literals;
using json::Json;
using platform::OsResult;
using platform::ProcessOutput;
using platform::ProcessRequest;
namespace sim = platform::sim;

// Class names are trimmed and compared without regard to case. "edit" has to be the whole name, so
// "EditBox" is refused, while "richedit" may be followed by a version or suffix. It must stand at
// the start, so "MyRichEdit" is refused too.
TEST(WindowAccessText, EditClassesCharactersAndLimits) {
  const std::vector<std::pair<std::string, bool>> classes = {
      {"  RichEdit50W ", true}, {"RICHEDIT60W", true}, {"Edit", true},        {"richedit", true},
      {"RichEditD2DPT", true},  {"EditBox", false},    {"MyRichEdit", false}, {"", false}};
  for (const auto& [name, expected] : classes) EXPECT_EQ(is_edit_window_class(name), expected) << name;

  // White space is collapsed and trimmed before the limit applies, so "one\n\t\ttwo" becomes seven
  // characters and fits in 10. Text that is blank after that gives no value rather than an empty
  // one.
  const std::vector<std::tuple<std::string, size_t, std::optional<std::string>>> limited = {
      {"  ", 10, std::nullopt},
      {"one\n\t\ttwo", 10, "one two"},
      {"\u00a0 lead\u2003and trail \u3000", 100, "lead and trail"},  // Unicode spaces too
      {"caf\u00e9 cr\u00e8me", 6, "caf\u00e9 c"},  // cut after the accented character, not inside it
      {"\u00e9\u00e8\u00ea", 2, "\u00e9\u00e8"},
  };
  for (const auto& [text, limit, expected] : limited)
    EXPECT_EQ(bstr_to_limited_string(text, limit), expected) << text;

  // The two leading spaces count towards the three characters, so one letter is left. take_chars
  // neither trims nor collapses.
  EXPECT_EQ(take_chars("  \u00e9t\u00e9 ", 3), "  \u00e9");  // nothing but the cut
  EXPECT_EQ(take_chars("ab", 10), "ab");
  EXPECT_EQ(from_chars(to_chars("x\u00e9\U0001F600")), "x\u00e9\U0001F600");
}

// The order of preference is focus, caret, target, then the focused element, which is always
// present. Null handles are skipped, and a repeated handle keeps its first place: target 1, focus
// 2 and caret 1 give 2, 1 and the focused element.
TEST(WindowAccessText, CandidateListsKeepEachWindowOnce) {
  const CandidateEntry focused = CandidateEntry::focused_element();
  struct Case {
    // The fields follow the argument order of candidate_windows, which differs from the order of
    // its result.
    WindowHandle target, focus, caret;
    std::vector<CandidateEntry> expected;
  };
  const std::vector<Case> cases = {
      {7, 7, 7, {{7}, focused}},      {0, 0, 0, {focused}},           {1, 2, 3, {{2}, {3}, {1}, focused}},
      {1, 0, 3, {{3}, {1}, focused}}, {1, 2, 1, {{2}, {1}, focused}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(candidate_windows(c.target, c.focus, c.caret), c.expected) << c.target;
}

// The desktop is built from the clock, so the clock has to be declared first; members are
// initialised in the order of their declaration.
struct Desktop : ::testing::Test {
  FakeClock clock{true};
  sim::SimDesktop desktop{clock};

  WindowHandle window(const std::string& class_name, const std::string& title, const std::string& image) {
    return desktop.create_window(sim::WindowSpec{class_name, title, 0, image, false});
  }
};

// 0x999 is a handle that no window has. Its class name is an empty text, while its process name is
// missing altogether.
TEST_F(Desktop, WindowNamesAreTrimmedAndProcessNamesAreTheLastComponent) {
  const auto pad = window("  Notepad\t", " notes.txt - Notepad  ", "C:\\Windows\\System32\\notepad.exe");
  EXPECT_EQ(window_class_name(desktop, pad), "Notepad");
  EXPECT_EQ(window_title(desktop, pad), "notes.txt - Notepad");
  EXPECT_EQ(window_class_name(desktop, 0x999), "");

  // Both kinds of slash separate components and one at the end is ignored, so "C:\\tools\\dir\\"
  // gives "dir". A bare drive has no component to name. Case and accents are kept as they are.
  const std::vector<std::pair<std::string, std::optional<std::string>>> images = {
      {"C:\\Program Files\\\u00c9diteur\\\u00c9DITEUR.EXE", "\u00c9DITEUR.EXE"},
      {"C:/tools/app.exe", "app.exe"},
      {"C:\\tools\\dir\\", "dir"},
      {"C:\\", std::nullopt},
      {"", std::nullopt},  // the process cannot be opened (an elevated one)
  };
  for (const auto& [image, expected] : images) {
    EXPECT_EQ(window_process_name(desktop, window("W", "t", image)), expected) << image;
  }
  EXPECT_EQ(window_process_name(desktop, 0x999), std::nullopt);  // no process id
}

// A caller can tell an empty control, which gives an empty text, from one that did not answer,
// which gives no value. Only the second case is logged as unanswered.
TEST_F(Desktop, WindowTextIsReadWholeOrNotAtAll) {
  const auto pad = window("Notepad", "n", "C:\\n.exe");
  const auto edit = desktop.add_control(pad, sim::ControlSpec{"Edit", "l\u00e9ger\r\n\U0001F600 text"});
  EXPECT_EQ(read_window_text(desktop, edit), "l\u00e9ger\r\n\U0001F600 text");  // 13 units, the emoji two
  testing::LogCapture logs;
  // The log line names the message, the window, the error and the time allowed, which is enough to
  // find the silent control.
  const std::string unanswered =
      "Window message unanswered | message=WM_GETTEXTLENGTH | hwnd=" + std::to_string(edit) +
      " | error=1460 | timeout_ms=150";
  desktop.set_text(edit, "");
  EXPECT_EQ(read_window_text(desktop, edit), "");
  EXPECT_FALSE(logs.contains("Window message unanswered"));  // an empty control is not a silent one
  desktop.set_hung(edit, true);  // WM_GETTEXTLENGTH does not come back within 150 ms
  EXPECT_EQ(read_window_text(desktop, edit), std::nullopt);
  EXPECT_TRUE(logs.contains(unanswered));
  // Reading the selection is bounded in the same way: a hung control gives no value and a log line
  // of its own.
  EXPECT_EQ(send_get_sel(desktop, edit), std::nullopt);
  EXPECT_TRUE(logs.contains("message=EM_GETSEL | hwnd=" + std::to_string(edit)));
  EXPECT_EQ(read_window_text(desktop, 0x999), std::nullopt);
}

TEST_F(Desktop, ElementsComeFromTheHandleOrTheFocus) {
  const auto pad = window("Notepad", "Pad", "C:\\n.exe");
  const auto other = window("Other", "Other", "C:\\o.exe");
  desktop.focus_window(pad);
  sim::UiaSpec spec;
  spec.name = "from handle";
  // The focus is on pad while this element belongs to the other window, so the names tell which
  // way the element was found.
  desktop.set_uia(other, spec);
  spec.name = "focused";
  desktop.set_uia(pad, spec);
  auto client = desktop.create_client();
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(element_for_candidate(*client, {other})->name(), "from handle");
  EXPECT_EQ(element_for_candidate(*client, CandidateEntry::focused_element())->name(), "focused");
  EXPECT_EQ(element_for_candidate(*client, {0x999})->name(), "focused");  // no element: the focus instead
  desktop.focus_window(0x999);
  desktop.minimize(pad);  // nothing in front: no focused element either
  EXPECT_EQ(element_for_candidate(*client, CandidateEntry::focused_element()), nullptr);

  // The second flag says whether this call must be paired with an uninitialise. On a thread
  // already set up as single-threaded COM is usable, but the call added nothing to balance, and
  // uninitialising there would undo someone else's setup.
  const std::vector<std::pair<sim::ComMode, platform::ComInit>> modes = {
      {sim::ComMode::Multithreaded, {true, true}},
      {sim::ComMode::AlreadySta, {true, false}},
      {sim::ComMode::Unavailable, {false, false}}};
  for (const auto& [mode, expected] : modes) {
    desktop.set_com_mode(mode);
    const auto init = init_com_multithreaded(desktop);
    EXPECT_EQ(std::pair(init.available, init.must_uninitialize),
              std::pair(expected.available, expected.must_uninitialize));
  }
}

// Each failure comes back as a JSON failure object with a reason, so the caller handles one kind
// of result whether or not the process ran.
TEST_F(Desktop, PowerShellRunsGiveTheirJsonOrAFailureObject) {
  struct Case {
    std::string name;
    std::function<void()> script;
    Json expected;
  };
  // The handler keeps its own copy of the output, because it runs after this lambda has returned.
  const auto answer = [this](OsResult<ProcessOutput> output) {
    desktop.on_process([output](const ProcessRequest&) { return output; });
  };
  // The line break after the JSON is accepted. With exit code 1 the standard output is ignored,
  // even though "{}" is valid JSON, and the trimmed error text becomes the reason, which may be
  // empty. The case that never ends stays last, because its switch is not turned off again.
  const std::vector<Case> cases = {
      {"json",
       [&] {
         answer(ProcessOutput{0, "{\"available\":true,\"n\":[1]}\r\n", ""});
       },
       Json{{"available", true}, {"n", {1}}}},
      {"not started", [&] { desktop.on_process(nullptr); },
       failure_object(platform::os_error_text(platform::kErrorFileNotFound))},
      {"exit 1",
       [&] {
         answer(ProcessOutput{1, "{}", "  \r\nAccess denied: caf\xc3\xa9\r\n \n"});
       },
       failure_object("Access denied: caf\u00e9")},
      {"exit 1 silent",
       [&] {
         answer(ProcessOutput{1, "", ""});
       },
       failure_object("")},
      {"invalid json",
       [&] {
         answer(ProcessOutput{0, "WARNING: {not json", ""});
       },
       failure_object("Invalid PowerShell JSON")},
      {"never ends", [&] { desktop.never_end_processes(true); },
       failure_object("PowerShell did not finish within 10 s")},
  };
  for (const auto& c : cases) {
    c.script();
    // The time is measured on the simulated clock, so the full 10 seconds pass without a real
    // wait.
    const auto before = clock.now();
    EXPECT_EQ(run_powershell_json(desktop, "Write-Output 1"), c.expected) << c.name;
    if (c.name == "never ends") {
      EXPECT_EQ(clock.now() - before, 10s);
    }
  }
  const auto requests = desktop.processes();
  // Every case must have asked for a process once, those that did not start or did not end
  // included.
  ASSERT_EQ(requests.size(), cases.size());
  const ProcessRequest& request = requests.front();
  EXPECT_EQ(request.program, "powershell.exe");
  // Without a profile and without prompts, a user's own startup script cannot add to the output
  // and the run cannot stop to wait for input.
  EXPECT_EQ(request.arguments,
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command", "Write-Output 1"}));
  EXPECT_TRUE(request.no_window);
  EXPECT_TRUE(request.capture_output);
  EXPECT_EQ(request.time_limit, std::chrono::milliseconds(10s));
}

}  // namespace
}  // namespace vellorand::context_capture
