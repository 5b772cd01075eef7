#include "insertion/clipboard_backend.h"

#include <gtest/gtest.h>

#include "insertion/injection_executor.h"
#include "platform/sim/desktop.h"
#include "platform/text_encoding.h"

namespace vellorand::insertion {
namespace {

using namespace std::chrono_literals;

struct SystemBackend : ::testing::Test {
  FakeClock clock{/*auto_advance=*/true};
  std::shared_ptr<platform::sim::SimDesktop> desktop = std::make_shared<platform::sim::SimDesktop>(clock);
  std::shared_ptr<platform::Clipboard> facility{desktop, &desktop->clipboard()};
  SystemClipboardBackend backend{facility, clock};
};

TEST_F(SystemBackend, WritesAndReadsUnicodeText) {
  ASSERT_TRUE(backend.set_clipboard_text("Grüße 😀").ok());
  EXPECT_EQ(desktop->clipboard_text(), "Grüße 😀");
  EXPECT_EQ(backend.get_clipboard_text().value(), "Grüße 😀");
  EXPECT_FALSE(desktop->clipboard_is_open());
}

TEST_F(SystemBackend, WritingTheEmptyTextLeavesOneZeroUnit) {
  desktop->user_copy_text("previous");
  ASSERT_TRUE(backend.set_clipboard_text("").ok());
  EXPECT_EQ(desktop->clipboard_format_data(platform::kCfUnicodeText), std::string(2, '\0'));
  EXPECT_EQ(backend.get_clipboard_text().value(), "");
}

TEST_F(SystemBackend, OpenRetriesAbsorbAShortHold) {
  desktop->hold_clipboard_for(10ms);
  ASSERT_TRUE(backend.set_clipboard_text("x").ok());
  EXPECT_EQ(desktop->clipboard_open_calls(), 3);  // at 0, 5 and 10 ms
  EXPECT_EQ(clock.slept(), 10ms);
}

TEST_F(SystemBackend, ALongHoldFailsAfterSixCalls) {
  desktop->user_copy_text("kept");
  desktop->hold_clipboard_for(100ms);
  auto written = backend.set_clipboard_text("x");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(),
            "clipboard error: The native clipboard is not accessible due to being held by another party.");
  EXPECT_EQ(desktop->clipboard_open_calls(), 6);
  EXPECT_EQ(clock.slept(), 25ms);
  EXPECT_EQ(desktop->clipboard_text(), "kept");
  EXPECT_EQ(backend.get_clipboard_text().error(), written.error());
}

TEST_F(SystemBackend, AnImageIsNoText) {
  desktop->user_copy_image();
  EXPECT_EQ(backend.get_clipboard_text().error(),
            "clipboard error: The clipboard contents were not available in the requested format or the "
            "clipboard is "
            "empty.");
  EXPECT_FALSE(desktop->clipboard_is_open());
}

TEST_F(SystemBackend, TextEndsAtAnEmbeddedZero) {
  ASSERT_TRUE(facility->open());
  ASSERT_TRUE(
      facility->set_data(platform::kCfUnicodeText,
                         platform::utf16_to_le_bytes(std::u16string(u"abc\0def", 7)) + std::string(2, '\0')));
  ASSERT_TRUE(facility->close());
  EXPECT_EQ(backend.get_clipboard_text().value(), "abc");
}

TEST_F(SystemBackend, AFailedPlacementIsReported) {
  desktop->fail_clipboard(platform::sim::ClipboardCall::SetData, platform::kErrorNotEnoughMemory);
  auto written = backend.set_clipboard_text("x");
  EXPECT_EQ(written.error(),
            "clipboard error: Unknown error while interacting with the clipboard: Could not place the "
            "specified text "
            "to the clipboard");
  EXPECT_FALSE(desktop->clipboard_is_open());
}

// Another program (the next insertion) that writes its text the moment the back-end lets the clipboard
// go after a look.
class WriterAfterTheFirstClose final : public platform::Clipboard {
 public:
  WriterAfterTheFirstClose(std::shared_ptr<platform::sim::SimDesktop> desktop, std::string text)
      : desktop_(std::move(desktop)), inner_(desktop_->clipboard()), text_(std::move(text)) {}
  platform::OsStatus open() override { return inner_.open(); }
  platform::OsStatus close() override {
    auto closed = inner_.close();
    if (!wrote_) desktop_->user_copy_text(text_);
    wrote_ = true;
    return closed;
  }
  platform::OsStatus empty() override { return inner_.empty(); }
  platform::OsStatus set_data(uint32_t format, std::string bytes) override {
    return inner_.set_data(format, std::move(bytes));
  }
  bool is_format_available(uint32_t format) override { return inner_.is_format_available(format); }
  std::optional<std::string> get_data(uint32_t format) override { return inner_.get_data(format); }
  platform::OsResult<uint32_t> register_format(std::string_view name) override {
    return inner_.register_format(name);
  }
  uint32_t sequence_number() override { return inner_.sequence_number(); }

 private:
  std::shared_ptr<platform::sim::SimDesktop> desktop_;
  platform::Clipboard& inner_;
  std::string text_;
  bool wrote_ = false;
};

// A restore that runs late looks and writes in one opening: a text written right after its look is the
// next insertion's, about to be pasted, and must not be replaced by the user's old text.
TEST_F(SystemBackend, ALateRestoreLeavesATextWrittenAfterItsLook) {
  desktop->user_copy_text("inserted");
  SystemClipboardBackend racing(std::make_shared<WriterAfterTheFirstClose>(desktop, "next insertion"), clock);
  restore_clipboard_after_injection("inserted", "the user's own", 0ms, racing, clock);
  EXPECT_EQ(desktop->clipboard_text(), "next insertion");

  // Without a writer, the restore puts the user's text back only over the inserted one.
  desktop->user_copy_text("inserted");
  restore_clipboard_after_injection("inserted", "the user's own", 0ms, backend, clock);
  EXPECT_EQ(desktop->clipboard_text(), "the user's own");
  desktop->user_copy_text("copied meanwhile");
  restore_clipboard_after_injection("inserted", "the user's own", 0ms, backend, clock);
  EXPECT_EQ(desktop->clipboard_text(), "copied meanwhile");
}

TEST(MemoryBackend, StartsEmptyAndKeepsTheLastText) {
  MemoryClipboardBackend backend;
  EXPECT_EQ(backend.get_clipboard_text().value(), "");
  ASSERT_TRUE(backend.set_clipboard_text("one").ok());
  ASSERT_TRUE(backend.set_clipboard_text("two").ok());
  EXPECT_EQ(backend.get_clipboard_text().value(), "two");
}

TEST(ClipboardChoice, TheSystemClipboardWhenItOpensElseMemoryAndTheUserTextSurvives) {
  FakeClock clock(true);
  auto desktop = std::make_shared<platform::sim::SimDesktop>(clock);
  std::shared_ptr<platform::Clipboard> facility(desktop, &desktop->clipboard());
  desktop->user_copy_text("before start");

  auto chosen = choose_clipboard_backend(facility, clock);
  EXPECT_NE(dynamic_cast<SystemClipboardBackend*>(chosen.get()), nullptr);
  EXPECT_EQ(desktop->clipboard_text(), "before start");  // the probe only opens and closes it

  desktop->hold_clipboard(true);
  auto fallback = choose_clipboard_backend(facility, clock);
  EXPECT_NE(dynamic_cast<MemoryClipboardBackend*>(fallback.get()), nullptr);
  desktop->hold_clipboard(false);
  EXPECT_EQ(desktop->clipboard_text(), "before start");
}

}  // namespace
}  // namespace vellorand::insertion
