// The clipboard back-end of text insertion over the real clipboard.
#include <gtest/gtest.h>
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "insertion/clipboard_backend.h"
#include "platform/text_encoding.h"
#include "platform/win32/desktop.h"

namespace vellorand::platform::win32 {
namespace {

using insertion::SystemClipboardBackend;

std::string unicode_block(std::u16string_view units) {
  return utf16_to_le_bytes(units) + std::string(2, '\0');
}

TEST(Win32Clipboard, UnicodeTextRoundTripsAndEndsAtItsFirstNul) {
  auto clipboard = std::make_shared<Win32Clipboard>();
  SystemClipboardBackend backend(clipboard);
  const uint32_t before = clipboard->sequence_number();

  const std::string text = "Grüße, ça va? 日本語 🎙 x";
  ASSERT_TRUE(backend.set_clipboard_text(text).ok());
  EXPECT_NE(clipboard->sequence_number(), before);
  EXPECT_TRUE(clipboard->is_format_available(kCfUnicodeText));
  auto read = backend.get_clipboard_text();
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), text);

  // A block holding a NUL inside: the text ends there.
  ASSERT_TRUE(clipboard->open().ok());
  ASSERT_TRUE(clipboard->empty().ok());
  ASSERT_TRUE(clipboard->set_data(kCfUnicodeText, unicode_block(u"kept\0cut off")).ok());
  ASSERT_TRUE(clipboard->close().ok());
  read = backend.get_clipboard_text();
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), "kept");
}

TEST(Win32Clipboard, EmptyDataIsAZeroedBlockThatReadsAsEmptyText) {
  auto clipboard = std::make_shared<Win32Clipboard>();
  const auto html = clipboard->register_format("HTML Format");
  ASSERT_TRUE(html.ok());
  // Fill the heap with non-zero blocks first, so a block left unzeroed shows.
  for (int i = 0; i < 64; ++i) {
    ASSERT_TRUE(clipboard->open().ok());
    ASSERT_TRUE(clipboard->empty().ok());
    ASSERT_TRUE(clipboard->set_data(html.value(), std::string(2, '\xAB')).ok());
    ASSERT_TRUE(clipboard->close().ok());
  }
  ASSERT_TRUE(clipboard->open().ok());
  ASSERT_TRUE(clipboard->empty().ok());
  ASSERT_TRUE(clipboard->set_data(kCfUnicodeText, "").ok());
  ASSERT_TRUE(clipboard->set_data(html.value(), "").ok());
  for (const uint32_t format : {kCfUnicodeText, html.value()}) {
    SCOPED_TRACE(format);
    const auto block = clipboard->get_data(format);
    ASSERT_TRUE(block.has_value());
    EXPECT_GE(block->size(), 2u);
    EXPECT_EQ(block->find_first_not_of('\0'), std::string::npos);
  }
  ASSERT_TRUE(clipboard->close().ok());
  // What another program pasting the text finds, through the system's own conversion too.
  ASSERT_TRUE(clipboard->open().ok());
  const auto* unicode = static_cast<const wchar_t*>(GlobalLock(GetClipboardData(CF_UNICODETEXT)));
  ASSERT_NE(unicode, nullptr);
  EXPECT_EQ(unicode[0], L'\0');
  GlobalUnlock(GetClipboardData(CF_UNICODETEXT));
  const auto* ansi = static_cast<const char*>(GlobalLock(GetClipboardData(CF_TEXT)));
  ASSERT_NE(ansi, nullptr);
  EXPECT_EQ(ansi[0], '\0');
  GlobalUnlock(GetClipboardData(CF_TEXT));
  ASSERT_TRUE(clipboard->close().ok());
  const auto read = SystemClipboardBackend(clipboard).get_clipboard_text();
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), "");
}

TEST(Win32Clipboard, RegisteredFormatRoundTripsBesideText) {
  Win32Clipboard clipboard;
  const auto id = clipboard.register_format("HTML Format");
  ASSERT_TRUE(id.ok()) << id.error().message;
  const auto again = clipboard.register_format("HTML Format");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(id.value(), again.value());
  EXPECT_GE(id.value(), 0xC000u);  // registered formats live above the predefined ones

  const std::string html = "Version:0.9\r\nStartHTML:0000000097\r\n<b>gras</b>";
  ASSERT_TRUE(clipboard.open().ok());
  ASSERT_TRUE(clipboard.empty().ok());
  ASSERT_TRUE(clipboard.set_data(kCfUnicodeText, unicode_block(u"gras")).ok());
  ASSERT_TRUE(clipboard.set_data(id.value(), html).ok());
  ASSERT_TRUE(clipboard.close().ok());

  EXPECT_TRUE(clipboard.is_format_available(id.value()));
  ASSERT_TRUE(clipboard.open().ok());
  const auto block = clipboard.get_data(id.value());
  const auto text = clipboard.get_data(kCfUnicodeText);
  const auto absent = clipboard.get_data(kCfDib);
  ASSERT_TRUE(clipboard.close().ok());
  ASSERT_TRUE(block.has_value());
  // The system may round a block's size up: the data is its start.
  EXPECT_EQ(block->substr(0, html.size()), html);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->substr(0, 10), unicode_block(u"gras"));
  EXPECT_FALSE(absent.has_value());
}

TEST(Win32Clipboard, CallsThatNeedTheClipboardOpenFailWithTheSystemsError) {
  Win32Clipboard clipboard;
  const auto set = clipboard.set_data(kCfUnicodeText, unicode_block(u"never placed"));
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().code, kErrorClipboardNotOpen);
  EXPECT_FALSE(set.error().message.empty());
  const auto close = clipboard.close();
  ASSERT_FALSE(close.ok());
  EXPECT_EQ(close.error().code, kErrorClipboardNotOpen);
}

// Another thread holds the clipboard open; it lets go when the back-end has waited `release_after` times.
class ClipboardHolder {
 public:
  ClipboardHolder() {
    thread_ = std::thread([this] {
      // Opened for a window of this thread, as another program would: Wine lets a second NULL-window open
      // through.
      HWND window =
          CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
      const bool opened = window != nullptr && OpenClipboard(window) != FALSE;
      std::unique_lock lock(mutex_);
      state_ = opened ? State::Holding : State::Failed;
      changed_.notify_all();
      changed_.wait(lock, [&] { return state_ == State::Releasing; });
      CloseClipboard();
      if (window != nullptr) DestroyWindow(window);
      state_ = State::Released;
      changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return state_ != State::Starting; });
  }
  ~ClipboardHolder() {
    release();
    thread_.join();
  }
  bool holding() {
    std::lock_guard lock(mutex_);
    return state_ == State::Holding;
  }
  void release() {
    std::unique_lock lock(mutex_);
    if (state_ == State::Holding) {
      state_ = State::Releasing;
      changed_.notify_all();
      changed_.wait(lock, [&] { return state_ == State::Released; });
    } else if (state_ == State::Failed) {
      state_ = State::Releasing;
      changed_.notify_all();
    }
  }

 private:
  enum class State { Starting, Holding, Failed, Releasing, Released };
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::Starting;
  std::thread thread_;
};

// Sleeps in no time; the holder lets go during the chosen sleep.
class ReleasingClock final : public Clock {
 public:
  ReleasingClock(ClipboardHolder& holder, int release_at_sleep)
      : holder_(holder), release_at_(release_at_sleep) {}
  SteadyTime now() const override { return fake_.now(); }
  SystemTime system_now() const override { return fake_.system_now(); }
  void sleep_for(Duration duration) override {
    if (++sleeps_ == release_at_) holder_.release();
    fake_.sleep_for(duration);
  }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, SteadyTime deadline,
                  const std::function<bool()>& ready) override {
    return fake_.wait_until(lock, cv, deadline, ready);
  }
  int sleeps() const { return sleeps_; }

 private:
  ClipboardHolder& holder_;
  int release_at_;
  int sleeps_ = 0;
  FakeClock fake_{true};
};

TEST(Win32Clipboard, AClipboardHeldElsewhereIsRetriedFiveMillisecondsApart) {
  struct Case {
    int release_at_sleep;  // 0: never
    bool placed;
    int sleeps;
  };
  for (const Case& c : {Case{2, true, 2}, Case{5, true, 5}, Case{0, false, 5}}) {
    SCOPED_TRACE(c.release_at_sleep);
    auto clipboard = std::make_shared<Win32Clipboard>();
    ClipboardHolder holder;
    ASSERT_TRUE(holder.holding());
    ASSERT_FALSE(clipboard->open().ok()) << "a clipboard held by another thread must not open";

    ReleasingClock clock(holder, c.release_at_sleep);
    SystemClipboardBackend backend(clipboard, clock);
    const auto placed = backend.set_clipboard_text("after the wait");
    EXPECT_EQ(placed.ok(), c.placed);
    EXPECT_EQ(clock.sleeps(), c.sleeps);
    if (!c.placed) {
      EXPECT_EQ(placed.error(), "clipboard error: " + std::string(insertion::kClipboardHeldDetail));
      continue;
    }
    holder.release();
    auto read = backend.get_clipboard_text();
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value(), "after the wait");
  }
}

}  // namespace
}  // namespace vellorand::platform::win32
