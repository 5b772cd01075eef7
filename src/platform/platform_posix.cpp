#include "base/log.h"
#include "platform/linux/folders.h"
#include "platform/linux/host_computer_name.h"
#include "platform/linux/secret_service.h"
#include "platform/linux/unsupported_installer.h"
#include "platform/linux/xdg_autostart.h"
#include "platform/linux/xdg_opener.h"
#include "platform/platform.h"
#include "platform/sim/desktop.h"

namespace vellorand::platform {

Platform desktop_facilities(const std::shared_ptr<sim::SimDesktop>& desktop) {
  Platform p;
  // Aliasing pointers: each facility keeps the one desktop alive.
  p.windows = std::shared_ptr<WindowSystem>(desktop, desktop.get());
  p.messages = std::shared_ptr<WindowMessages>(desktop, desktop.get());
  p.keyboard = std::shared_ptr<KeyboardInput>(desktop, desktop.get());
  p.clipboard = std::shared_ptr<Clipboard>(desktop, &desktop->clipboard());
  p.keyboard_hook = std::shared_ptr<KeyboardHook>(desktop, desktop.get());
  p.ui_automation = std::shared_ptr<UiAutomation>(desktop, desktop.get());
  p.processes = std::shared_ptr<ProcessRunner>(desktop, desktop.get());
  return p;
}

Platform make_host_platform(const std::shared_ptr<sim::SimDesktop>& desktop) {
  Platform p = desktop_facilities(desktop);
  p.credentials = linux_host::make_default_credential_store();
  p.run_value = std::make_shared<linux_host::XdgAutostart>();
  p.package_identity = std::make_shared<NoPackageIdentity>();
  p.computer_name = std::make_shared<linux_host::HostComputerName>();
  p.folders = std::make_shared<linux_host::XdgFolders>();
  p.opener = std::make_shared<linux_host::XdgOpener>();
  p.installer = std::make_shared<linux_host::UnsupportedInstaller>();
  p.device_arrivals = std::make_shared<NoDeviceArrivals>();
  return p;
}

// The program's desktop has an application in front, as a Windows desktop has: an editor whose edit control
// has the focus, so that a dictation remembers it as its target and pastes its text there. Each paste is
// logged with what it brought, since no one can look at this window.
Platform make_program_platform() {
  auto desktop = std::make_shared<sim::SimDesktop>();
  const WindowHandle editor = desktop->create_window({.class_name = "Notepad",
                                                      .title = "Untitled - Notepad (simulated)",
                                                      .image_path = R"(C:\Windows\System32\notepad.exe)",
                                                      .elevated = false});
  desktop->add_control(editor, {.class_name = "Edit", .text = ""});
  desktop->focus_window(editor);
  desktop->on_paste([](const sim::PasteRecord& paste, std::string_view window_title) {
    log::get("app_lib::platform")
        ->info("Simulated desktop: \"{}\" received {} bytes by {}: {}", window_title, paste.text.size(),
               paste.via == sim::PasteRecord::Via::WmPaste       ? "WM_PASTE"
               : paste.via == sim::PasteRecord::Via::ShiftInsert ? "Shift+Insert"
                                                                 : "Ctrl+V",
               paste.text);
  });
  return make_host_platform(desktop);
}

}  // namespace vellorand::platform
