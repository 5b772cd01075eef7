#include "insertion/clipboard_commands.h"

#include <gtest/gtest.h>

#include "insertion/inject_text.h"
#include "platform/sim/desktop.h"
#include "platform/text_encoding.h"

namespace vellorand::insertion {
namespace {

using namespace std::chrono_literals;
namespace sim = platform::sim;

struct ClipboardCommands : ::testing::Test {
  FakeClock clock{/*auto_advance=*/true};
  std::shared_ptr<sim::SimDesktop> desktop = std::make_shared<sim::SimDesktop>(clock);
  std::shared_ptr<platform::Clipboard> facility{desktop, &desktop->clipboard()};
  InsertionState state{make_channel<InjectionJobPtr>(0).first,
                       std::make_shared<SystemClipboardBackend>(facility, clock), nullptr, false};

  Result<json::Json> copy_rich(const std::string& plain, const std::string& html) {
    return clipboard_copy_rich(state, *facility, plain, html, clock);
  }
  std::optional<std::string> html_on_clipboard() {
    auto format = desktop->registered_format("HTML Format");
    if (!format) return std::nullopt;
    return desktop->clipboard_format_data(*format);
  }
};

TEST_F(ClipboardCommands, CopyAndPasteGoThroughTheBackEnd) {
  ASSERT_TRUE(clipboard_copy(state, "  as given  ").value().is_null());
  EXPECT_EQ(desktop->clipboard_text(), "  as given  ");
  desktop->user_copy_text("from another program");
  EXPECT_EQ(clipboard_paste(state).value(), json::Json("from another program"));
  ASSERT_TRUE(clipboard_copy(state, "").ok());
  EXPECT_EQ(clipboard_paste(state).value(), json::Json(""));
}

TEST_F(ClipboardCommands, BackEndFailuresAreTheirDisplayText) {
  desktop->user_copy_image();
  EXPECT_EQ(clipboard_paste(state).error(),
            "clipboard error: The clipboard contents were not available in the requested format or the "
            "clipboard is "
            "empty.");
  desktop->hold_clipboard(true);
  EXPECT_EQ(clipboard_copy(state, "x").error(),
            "clipboard error: The native clipboard is not accessible due to being held by another party.");
}

TEST_F(ClipboardCommands, AllRefuseWhileAnInsertionIsUnderWay) {
  desktop->user_copy_text("untouched");
  const uint32_t sequence = facility->sequence_number();
  state.injection_busy->store(true);
  EXPECT_EQ(clipboard_copy(state, "x").error(), "injection busy");
  EXPECT_EQ(clipboard_paste(state).error(), "injection busy");
  EXPECT_EQ(copy_rich("x", "<b>x</b>").error(), "injection busy");
  EXPECT_EQ(desktop->clipboard_open_calls(), 0);
  EXPECT_EQ(facility->sequence_number(), sequence);
}

TEST_F(ClipboardCommands, GoldenHtmlFormatOfAnUpperCaseBodyWithAnAttribute) {
  ASSERT_TRUE(copy_rich("12", "<HTML><BODY class=\"report\"><p>12</p></BODY></HTML>").ok());
  const std::string expected =
      "Version:0.9\r\nStartHTML:0000000105\r\nEndHTML:0000000178\r\nStartFragment:0000000137\r\n"
      "EndFragment:0000000146\r\n<html><body><!--StartFragment--><p>12</p><!--EndFragment--></body></html>";
  EXPECT_EQ(html_on_clipboard(), expected + std::string(1, '\0'));
  EXPECT_EQ(expected.size(), 105u + 73u);
}

TEST(CfHtml, FragmentChoice) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<b>no body</b>", "<b>no body</b>"},
      {"<html><BODY>\n  <i>x</i>\n</body></html>", "<i>x</i>"},
      {"<body><p>a</p></body><body><p>b</p></body>",
       "<p>a</p></body><body><p>b</p>"},         // up to the last </body>
      {"<body>   </body>", "<body>   </body>"},  // nothing inside: the whole text
      {"<body class='x'", "<body class='x'"},    // no closing >
      {"<body><p>open", "<body><p>open"},        // no </body>
  };
  for (const auto& [html, fragment] : cases) EXPECT_EQ(extract_body_fragment(html), fragment) << html;
}

TEST(CfHtml, AFragmentHoldingTheEndMarkerPointsAtItsFirstOccurrence) {
  const std::string payload = build_cf_html_payload("a<!--EndFragment-->b");
  EXPECT_NE(payload.find("EndFragment:0000000138\r\n"), std::string::npos);  // 105 + 32 + 1
  EXPECT_EQ(payload.substr(138, 18), "<!--EndFragment-->");
}

TEST_F(ClipboardCommands, RichCopyPutsBothFormatsOnTheClipboard) {
  desktop->user_copy_text("old");
  ASSERT_TRUE(
      copy_rich("  plain text  ", "  <html><body style=\"x\"><p>rich</p></body></html>  ").value().is_null());
  EXPECT_EQ(desktop->clipboard_text(), "plain text");
  EXPECT_EQ(desktop->clipboard_format_data(platform::kCfUnicodeText),
            platform::utf16_to_le_bytes(u"plain text") + std::string(2, '\0'));
  EXPECT_EQ(html_on_clipboard(), build_cf_html_payload("<p>rich</p>") + std::string(1, '\0'));
  EXPECT_FALSE(desktop->clipboard_is_open());
}

TEST_F(ClipboardCommands, RichCopyNeedsPlainTextAndFallsBackToItWithoutHtml) {
  EXPECT_EQ(copy_rich("  ", "<b>html</b>").error(), "clipboard content is empty");
  ASSERT_TRUE(copy_rich("  only plain ", " \n ").ok());
  EXPECT_EQ(desktop->clipboard_text(), "only plain");
  EXPECT_FALSE(html_on_clipboard());
}

TEST_F(ClipboardCommands, RichCopyFailures) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
    std::optional<std::string> text_after;  // what the clipboard's text is afterwards
  };
  const std::vector<Case> cases = {
      {"format not registered",
       [&] { desktop->fail_clipboard(sim::ClipboardCall::RegisterFormat, platform::kErrorAccessDenied); },
       "Failed to register HTML clipboard format", "old"},
      {"held by another program", [&] { desktop->hold_clipboard(true); },
       "Failed to open clipboard: Access is denied.", "old"},
      {"empty refused",
       [&] { desktop->fail_clipboard(sim::ClipboardCall::Empty, platform::kErrorAccessDenied); },
       "Access is denied.", "old"},
      {"text refused",
       [&] { desktop->fail_clipboard(sim::ClipboardCall::SetData, platform::kErrorNotEnoughMemory); },
       "Failed to set Unicode clipboard data: Not enough memory resources are available to process this "
       "command.",
       std::nullopt},
      {"html refused",
       [&] {
         desktop->fail_set_data_of(facility->register_format("HTML Format").value(),
                                   platform::kErrorNotEnoughMemory);
       },
       "Failed to set HTML clipboard data: Not enough memory resources are available to process this "
       "command.",
       "plain"},
  };
  for (const auto& c : cases) {
    desktop->hold_clipboard(false);
    desktop->user_copy_text("old");
    c.arrange();
    auto result = copy_rich("plain", "<b>rich</b>");
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    EXPECT_FALSE(desktop->clipboard_is_open()) << c.name;
    desktop->hold_clipboard(false);
    EXPECT_EQ(desktop->clipboard_text(), c.text_after) << c.name;
  }
}

TEST_F(ClipboardCommands, RichCopyTriesTheClipboardTenTimes15MsApart) {
  desktop->hold_clipboard_for(100ms);
  ASSERT_TRUE(copy_rich("plain", "<b>x</b>").ok());
  EXPECT_EQ(desktop->clipboard_open_calls(), 8);  // refused at 0 to 90 ms, opened at 105
  desktop->hold_clipboard(true);
  const int before = desktop->clipboard_open_calls();
  EXPECT_FALSE(copy_rich("plain", "<b>x</b>").ok());
  EXPECT_EQ(desktop->clipboard_open_calls() - before, 10);
}

}  // namespace
}  // namespace vellorand::insertion
