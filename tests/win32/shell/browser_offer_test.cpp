// The Windows shell when its windows cannot show their pages (no web-view runtime): the main window's
// notice with its button, the loopback bridge started only by that button, the page opened through the
// link opener, and the notification given once. A Win32Shell run in this process, its windows read through
// Win32.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/missing_runtime.h"
#include "shell/win32/win32_shell.h"
#include "support/call.h"
#include "support/log_capture.h"
#include "win32/shell/window_reading.h"

namespace vellorand::shell::win32 {
namespace {

// Records the links it is asked to open; opens nothing.
class RecordingOpener final : public platform::Opener {
 public:
  platform::OsResult<platform::OpenOutcome> open_url(std::string_view url) override {
    {
      std::lock_guard lock(mutex_);
      urls_.emplace_back(url);
    }
    changed_.notify_all();
    return platform::OpenOutcome{0};
  }
  platform::OsResult<platform::OpenOutcome> open_folder(const std::filesystem::path&) override {
    return platform::OpenOutcome{0};
  }
  platform::OsResult<platform::OpenOutcome> reveal(const std::filesystem::path&) override {
    return platform::OpenOutcome{0};
  }
  platform::OsStatus open_file(const std::filesystem::path&) override { return {}; }

  // The links opened once `count` have come, or after a generous bound.
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return urls_.size() >= count; });
    return urls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> urls_;
};

HWND child(HWND parent, const wchar_t* window_class) {
  return FindWindowExW(parent, nullptr, window_class, nullptr);
}

std::size_t lines_with(const vellorand::testing::LogCapture& log, const std::string& a,
                       const std::string& b) {
  std::size_t n = 0;
  for (const auto& line : log.lines()) {
    if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) ++n;
  }
  return n;
}

TEST(Win32ShellBrowserOffer, TheMainWindowOpensItsPageInTheBrowserAndTheUserIsToldOnce) {
  vellorand::testing::LogCapture log;
  const auto opener = std::make_shared<RecordingOpener>();
  Win32Shell shell(vellorand::testing::quiet_shell(), opener);
  const MissingRuntimeTexts& texts = missing_runtime_texts("de");

  auto ran = shell.run([&](Shell&) -> Result<void> {
    // The notification is a balloon of the tray icon.
    TrayIcon icon;
    icon.icon = shell.default_window_icon();
    icon.tooltip = "Vellorand";
    EXPECT_TRUE(shell.set_tray(std::move(icon)).ok());
    EXPECT_EQ(shell.window_url(kMainLabel), "") << "the bridge runs before it is asked for";
    const HWND main = reinterpret_cast<HWND>(shell.native_handle(kMainLabel).value());
    const HWND badge = reinterpret_cast<HWND>(shell.native_handle(kBadgeLabel).value());
    EXPECT_EQ(child(main, L"Button"), nullptr);
    EXPECT_TRUE(shell.show(kMainLabel).ok());

    EXPECT_TRUE(shell.offer_pages_in_browser(texts.notice, texts.open_in_browser).ok());
    EXPECT_EQ(shell.window_url(kMainLabel), "") << "a port was opened before the user asked";

    // The main window says why and offers the button; the badge shows nothing without its page.
    EXPECT_EQ(text_of(child(main, L"Static")), texts.notice);
    const HWND button = child(main, L"Button");
    EXPECT_NE(button, nullptr);
    if (button == nullptr) return Err{"no button"};
    EXPECT_EQ(text_of(button), texts.open_in_browser);
    EXPECT_EQ(GetWindowLongPtrW(button, GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);
    EXPECT_TRUE(IsWindowVisible(button));
    // Both in the message font at the window's DPI (scripts/test-win32 runs this at 150 % too).
    const LONG font_height = message_font_height(GetDpiForWindow(main));
    EXPECT_EQ(font_height_of(child(main, L"Static")), font_height);
    EXPECT_EQ(font_height_of(button), font_height);
    EXPECT_EQ(text_of(child(badge, L"Static")), "");
    EXPECT_EQ(child(badge, L"Button"), nullptr);
    EXPECT_FALSE(IsWindowVisible(badge));

    // The button starts the bridge, and the page opens at the main window's address.
    SendMessageW(button, BM_CLICK, 0, 0);
    const std::string url = shell.window_url(kMainLabel);
    const std::string origin = "http://127.0.0.1:";
    EXPECT_EQ(url.rfind(origin, 0), 0u) << url;
    EXPECT_EQ(opener->wait_for(1), std::vector<std::string>{url});
    httplib::Client client("127.0.0.1", std::stoi(url.substr(origin.size())));
    const auto page = client.Get("/?window=main");
    EXPECT_TRUE(page && page->status == 200);
    if (page) {
      EXPECT_EQ(page->get_header_value("Content-Type").rfind("text/html", 0), 0u);
    }

    // A second offer, from another thread as a web view's failure may come, changes nothing.
    std::thread([&] {
      EXPECT_TRUE(shell.offer_pages_in_browser("second reason", "second button").ok());
      shell.post([&, main, button, url] {
        EXPECT_EQ(text_of(child(main, L"Static")), texts.notice);
        EXPECT_EQ(child(main, L"Button"), button);
        EXPECT_EQ(FindWindowExW(main, button, L"Button", nullptr), nullptr);
        EXPECT_EQ(text_of(button), texts.open_in_browser);
        EXPECT_EQ(shell.window_url(kMainLabel), url) << "the bridge was started again";
        shell.exit(0);
      });
    }).join();
    return {};
  });
  ASSERT_TRUE(ran.ok()) << ran.error();
  EXPECT_EQ(ran.value(), 0);

  EXPECT_EQ(lines_with(log, "[WARN]", texts.notice), 1u);
  EXPECT_EQ(lines_with(log, "Notification shown: Vellorand: ", texts.notice), 1u);
  EXPECT_EQ(lines_with(log, "", "second reason"), 0u);
}

}  // namespace
}  // namespace vellorand::shell::win32
