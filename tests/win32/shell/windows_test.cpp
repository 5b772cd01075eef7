// The desktop shell's two windows at the system's DPI (scripts/test-win32 runs this program at 96 DPI and
// in a prefix at 144 DPI, 150 %, on a desktop large enough for the main window at that scale): the
// configuration's logical sizes, a page's logical and physical set_size, the window and monitor queries
// in physical pixels, the notices' font and language, and the badge's see-through style. A Win32Shell run
// in this process, its windows read through Win32.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "shell/win32/win32_shell.h"
#include "support/call.h"
#include "support/log_capture.h"
#include "win32/shell/window_reading.h"

namespace vellorand::shell::win32 {
namespace {

// The DPI the prefix was set to, when the script says so; else whatever the system gives.
UINT expected_dpi(HWND window) {
  if (const char* dpi = std::getenv("VELLORAND_TEST_DPI"); dpi != nullptr && *dpi != '\0')
    return static_cast<UINT>(std::atoi(dpi));
  return GetDpiForWindow(window);
}

LONG at(UINT dpi, LONG logical) {
  return MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

SIZE client_of(HWND window) {
  RECT r{};
  GetClientRect(window, &r);
  return {r.right, r.bottom};
}

using vellorand::testing::shell_call;

// As vellorand.exe's manifest asks, before any test of this program makes a window.
// The call fails when the awareness was already set (by a manifest): what counts is the awareness held.
const bool kPerMonitorAware =
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) != FALSE ||
    GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()) == DPI_AWARENESS_PER_MONITOR_AWARE;

TEST(Win32ShellWindows, LogicalSizesFollowTheWindowsDpiAndQueriesAnswerInPhysicalPixels) {
  ASSERT_TRUE(kPerMonitorAware);
  vellorand::testing::LogCapture log;
  Win32Shell shell(vellorand::testing::quiet_shell());
  auto ran = shell.run([&](Shell&) -> Result<void> {
    const HWND main = reinterpret_cast<HWND>(shell.native_handle(kMainLabel).value());
    const HWND badge = reinterpret_cast<HWND>(shell.native_handle(kBadgeLabel).value());
    const UINT dpi = expected_dpi(main);
    EXPECT_EQ(GetDpiForWindow(main), dpi) << "the prefix's LogPixels did not reach the window";
    EXPECT_DOUBLE_EQ(shell.scale_factor(kBadgeLabel), dpi / 96.0);
    EXPECT_EQ(shell_call(shell, "badge", "plugin:window|scale_factor", json::Json::object()),
              json::OrderedJson({{"ok", dpi / 96.0}}));

    // The one monitor in physical pixels, with the window's scale.
    json::OrderedJson monitor =
        shell_call(shell, "main", "plugin:window|primary_monitor", json::Json::object());
    const LONG screen_width = GetSystemMetrics(SM_CXSCREEN);
    const LONG screen_height = GetSystemMetrics(SM_CYSCREEN);
    EXPECT_EQ(monitor["ok"]["size"], json::OrderedJson({{"width", screen_width}, {"height", screen_height}}));
    EXPECT_EQ(monitor["ok"]["scaleFactor"], dpi / 96.0);

    // The configuration's 1080x720 (at least 940x620) and 220x60, in logical pixels.
    SIZE client = client_of(main);
    EXPECT_EQ(client.cx, at(dpi, 1080))
        << "on a desktop of " << screen_width << "x" << screen_height << ", which Windows caps a window to";
    EXPECT_EQ(client.cy, at(dpi, 720));
    SetWindowPos(main, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    client = client_of(main);
    EXPECT_EQ(client.cx, at(dpi, 940));
    EXPECT_EQ(client.cy, at(dpi, 620));
    client = client_of(badge);
    EXPECT_EQ(client.cx, at(dpi, 220));
    EXPECT_EQ(client.cy, at(dpi, 60));

    // The badge page asks in logical pixels; a physical size stays as given.
    const json::Json logical_pill = {{"value", {{"Logical", {{"width", 220}, {"height", 60}}}}}};
    const json::Json logical_panel = {{"value", {{"Logical", {{"width", 390}, {"height", 520}}}}}};
    const json::Json physical = {{"value", {{"Physical", {{"width", 300}, {"height", 80}}}}}};
    EXPECT_EQ(shell_call(shell, "badge", "plugin:window|set_size", logical_panel),
              json::OrderedJson({{"ok", nullptr}}));
    client = client_of(badge);
    EXPECT_EQ(client.cx, at(dpi, 390));
    EXPECT_EQ(client.cy, at(dpi, 520));
    EXPECT_EQ(shell_call(shell, "badge", "plugin:window|set_size", physical),
              json::OrderedJson({{"ok", nullptr}}));
    client = client_of(badge);
    EXPECT_EQ(client.cx, 300);
    EXPECT_EQ(client.cy, 80);
    EXPECT_EQ(shell_call(shell, "badge", "plugin:window|set_size", logical_pill),
              json::OrderedJson({{"ok", nullptr}}));
    client = client_of(badge);
    EXPECT_EQ(client.cx, at(dpi, 220));
    EXPECT_EQ(client.cy, at(dpi, 60));

    // The main window's inner and outer rectangles, as Win32 has them.
    RECT outer{};
    GetWindowRect(main, &outer);
    POINT origin{0, 0};
    ClientToScreen(main, &origin);
    EXPECT_NE(origin.y, outer.top) << "the main window has a title bar";
    const json::Json of_main = {{"label", "main"}};
    EXPECT_EQ(shell_call(shell, "badge", "plugin:window|inner_position", of_main),
              json::OrderedJson({{"ok", {{"x", origin.x}, {"y", origin.y}}}}));
    EXPECT_EQ(shell_call(shell, "badge", "plugin:window|outer_position", of_main),
              json::OrderedJson({{"ok", {{"x", outer.left}, {"y", outer.top}}}}));
    EXPECT_EQ(shell_call(shell, "badge", "plugin:window|outer_size", of_main),
              json::OrderedJson(
                  {{"ok", {{"width", outer.right - outer.left}, {"height", outer.bottom - outer.top}}}}));
    EXPECT_EQ(shell_call(shell, "badge", "plugin:window|inner_size", of_main),
              json::OrderedJson({{"ok", {{"width", at(dpi, 940)}, {"height", at(dpi, 620)}}}}));
    SetCursorPos(200, 150);
    POINT cursor{};
    GetCursorPos(&cursor);
    EXPECT_EQ(shell_call(shell, "main", "plugin:window|cursor_position", json::Json::object()),
              json::OrderedJson({{"ok", {{"x", cursor.x}, {"y", cursor.y}}}}));
    for (const char* query : {"plugin:window|activity_name", "plugin:window|scene_identifier"})
      EXPECT_EQ(shell_call(shell, "main", query, json::Json::object()), json::OrderedJson({{"ok", nullptr}}))
          << query;
    EXPECT_EQ(shell_call(shell, "main", "plugin:window|internal_toggle_maximize", json::Json::object()),
              json::OrderedJson({{"ok", nullptr}}));
    EXPECT_TRUE(IsZoomed(main));
    EXPECT_EQ(shell_call(shell, "main", "plugin:window|internal_toggle_maximize", json::Json::object()),
              json::OrderedJson({{"ok", nullptr}}));
    EXPECT_FALSE(IsZoomed(main));
    EXPECT_EQ(shell_call(shell, "badge", "plugin:window|internal_toggle_maximize", json::Json::object()),
              json::OrderedJson({{"ok", nullptr}}));
    EXPECT_FALSE(IsZoomed(badge));

    // The notice's font is the message font at the window's DPI, not the 96-DPI stock font.
    const HWND notice = FindWindowExW(main, nullptr, L"Static", nullptr);
    EXPECT_NE(notice, nullptr);
    if (notice == nullptr) return Err{"no notice"};
    EXPECT_EQ(font_height_of(notice), message_font_height(dpi));

    // The placeholder in the interface language; the badge has none and no class brush behind it.
    shell.set_interface_language("de");
    EXPECT_EQ(text_of(notice),
              "Vellorand\n\nDie Seite dieses Fensters kann hier noch nicht angezeigt werden.");
    const HWND badge_notice = FindWindowExW(badge, nullptr, L"Static", nullptr);
    EXPECT_TRUE(badge_notice == nullptr || text_of(badge_notice).empty());
    EXPECT_EQ(GetClassLongPtrW(badge, GCLP_HBRBACKGROUND), 0);
    const auto ex_style = GetWindowLongPtrW(badge, GWL_EXSTYLE);
    EXPECT_EQ(ex_style & (WS_EX_LAYERED | WS_EX_NOACTIVATE), 0);
    EXPECT_NE(ex_style & WS_EX_TOPMOST, 0);
    EXPECT_TRUE(shell.show(kBadgeLabel).ok());
    EXPECT_FALSE(IsWindowVisible(badge)) << "the badge is shown without its page";
    shell.post([&] { shell.exit(0); });
    return {};
  });
  ASSERT_TRUE(ran.ok()) << ran.error();
  // Whether DWM made it see-through or not, the log says which.
  EXPECT_TRUE(log.contains("The badge window is see-through (DWM blur-behind)") ||
              log.contains("The badge window is not see-through: DwmEnableBlurBehindWindow failed"));
}

}  // namespace
}  // namespace vellorand::shell::win32
