// The desktop shell's two windows at the system's DPI (scripts/test-win32 runs this program at 96 DPI and
// in a prefix at 144 DPI, 150 %, on a 1920x1080 desktop, too small for the main window at that scale):
// the configuration's logical sizes fitted to the work area, a page's logical and physical set_size with
// the badge kept on the work area, the window and monitor queries in physical pixels, the notices' font and
// language, and the badge's see-through style. A Win32Shell run in this process, its windows read through
// Win32.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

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

RECT outer_of(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return r;
}

RECT work_area_of(HWND window) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
  return monitor.rcWork;
}

::testing::AssertionResult on_work_area(HWND window) {
  const RECT r = outer_of(window);
  const RECT work = work_area_of(window);
  if (r.left >= work.left && r.top >= work.top && r.right <= work.right && r.bottom <= work.bottom)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "window at " << r.left << "," << r.top << "-" << r.right << "," << r.bottom
         << " off the work area " << work.left << "," << work.top << "-" << work.right << "," << work.bottom;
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

    // The configuration's 1080x720 (at least 940x620) and 220x60, in logical pixels, the main window cut
    // to the work area where it does not fit, never below its minimum.
    SIZE client = client_of(main);
    const RECT main_outer = outer_of(main);
    const RECT work = work_area_of(main);
    const LONG frame_width = main_outer.right - main_outer.left - client.cx;
    const LONG frame_height = main_outer.bottom - main_outer.top - client.cy;
    EXPECT_TRUE(on_work_area(main)) << "on a desktop of " << screen_width << "x" << screen_height;
    EXPECT_EQ(client.cx,
              std::max(std::min(at(dpi, 1080), work.right - work.left - frame_width), at(dpi, 940)));
    EXPECT_EQ(client.cy,
              std::max(std::min(at(dpi, 720), work.bottom - work.top - frame_height), at(dpi, 620)));
    SetWindowPos(main, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    client = client_of(main);
    EXPECT_EQ(client.cx, at(dpi, 940));
    EXPECT_EQ(client.cy, at(dpi, 620));
    client = client_of(badge);
    EXPECT_EQ(client.cx, at(dpi, 220));
    EXPECT_EQ(client.cy, at(dpi, 60));

    // The badge page asks in logical pixels; a physical size stays as given. From its default place near
    // the foot of the work area, the larger states (the context panel, the error notice) stay on the
    // work area, and the pill comes back where it was.
    const json::Json logical_pill = {{"value", {{"Logical", {{"width", 220}, {"height", 60}}}}}};
    const json::Json logical_panel = {{"value", {{"Logical", {{"width", 390}, {"height", 520}}}}}};
    const json::Json logical_error = {{"value", {{"Logical", {{"width", 430}, {"height", 270}}}}}};
    const json::Json physical = {{"value", {{"Physical", {{"width", 300}, {"height", 80}}}}}};
    const RECT pill_place = outer_of(badge);
    EXPECT_TRUE(on_work_area(badge));
    for (const auto& [state, size] : {std::pair{"panel", logical_panel}, std::pair{"error", logical_error}}) {
      SCOPED_TRACE(state);
      EXPECT_EQ(shell_call(shell, "badge", "plugin:window|set_size", size),
                json::OrderedJson({{"ok", nullptr}}));
      client = client_of(badge);
      EXPECT_EQ(client.cx, at(dpi, size["value"]["Logical"]["width"].get<LONG>()));
      EXPECT_EQ(client.cy, at(dpi, size["value"]["Logical"]["height"].get<LONG>()));
      EXPECT_TRUE(on_work_area(badge));
    }
    EXPECT_EQ(shell_call(shell, "badge", "plugin:window|set_size", logical_pill),
              json::OrderedJson({{"ok", nullptr}}));
    const RECT pill_back = outer_of(badge);
    EXPECT_EQ(pill_back.left, pill_place.left);
    EXPECT_EQ(pill_back.top, pill_place.top);
    EXPECT_EQ(shell_call(shell, "badge", "plugin:window|set_size", logical_panel),
              json::OrderedJson({{"ok", nullptr}}));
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
