/*
 * Collects the options for the web views and opens the pages in the windows of the Win32 shell.
 * With another kind of shell it does nothing, and without a data folder it reports the pages as
 * unavailable.
 */
#include "base/log.h"
#include "base/utf8.h"
#include "settings/setting_groups.h"
#include "shell/win32/webview_pages.h"
#include "startup/window_pages.h"
#include "state/app_state.h"
#include "system/system_commands.h"

namespace vellorand::startup {

void open_window_pages(shell::Shell& shell, const SetupInputs& inputs, const platform::Platform& platform) {
  auto* desktop = dynamic_cast<shell::win32::Win32Shell*>(&shell);
  if (desktop == nullptr) return;  // --headless
  shell::win32::WebViewPagesOptions options;
  // If the state is not registered, the locale keeps the default of the options type.
  if (auto app = shell.state<state::AppState>("web view pages"); app.ok())
    options.locale = settings::load_ui_locale(app.value()->open_store());
  // Set before the folder check, so the language also applies when the pages cannot open.
  desktop->set_interface_language(options.locale);
  if (!inputs.paths.data_dir) {
    shell::win32::on_pages_unavailable(*desktop, "there is no local data folder for the web views' data",
                                       options.locale);
    return;
  }
  // Beside the program's other local data, so a profile root or --data-dir moves it too.
  options.user_data_folder = utf8::to_path(*inputs.paths.data_dir) / "EBWebView";
  options.developer_tools = inputs.dev.dev;
  // The opener is captured by copy, so the callback does not rely on the platform reference after
  // this call.
  options.open_link = [opener = platform.opener](const std::string& url) {
    if (!opener) return;
    if (auto opened = system::open_external_url(*opener, url); !opened.ok())
      log::get("app_lib::webview")->warn("A page's link was not opened: {}", opened.error());
  };
  shell::win32::open_web_view_pages(*desktop, std::move(options));
}

}  // namespace vellorand::startup
