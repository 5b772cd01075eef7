// What a Windows user sees when the Microsoft Edge WebView2 Runtime is missing and the windows cannot show
// their pages: what is missing and where it is installed from, and the label of the button that opens a
// window's page in the default browser instead. In the interface language, as the tray menu is.
#pragma once

#include <string>
#include <string_view>

namespace vellorand::shell {

// The address of Microsoft's WebView2 download page, named in every language's notice.
inline constexpr std::string_view kWebView2DownloadPage =
    "https://developer.microsoft.com/microsoft-edge/webview2/";

struct MissingRuntimeTexts {
  std::string notice;           // the windows' notice and the notification's body
  std::string open_in_browser;  // the main window's button
};

// The texts for a locale as load_ui_locale gives it: "nl", "de", "en", anything else French. Each notice
// fits a tray balloon's 255 characters.
const MissingRuntimeTexts& missing_runtime_texts(std::string_view locale);

// What a window says while its page is not shown yet, under its title.
struct PagePlaceholderTexts {
  std::string not_yet;   // the page cannot be shown here yet
  std::string opens_at;  // followed by the page's address, when a browser can open it
};

// The texts for a locale as above.
const PagePlaceholderTexts& page_placeholder_texts(std::string_view locale);

}  // namespace vellorand::shell
