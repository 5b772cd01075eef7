/*
 * Assembles the Platform value from the Win32 implementations, each made once per call and held by
 * a shared pointer. Callers then reach the system through the Platform fields, and copies of the
 * value share the same objects. A facility added to Platform needs its assignment here too.
 */
#include "platform/win32/win32_platform.h"

#include "platform/win32/desktop.h"
#include "platform/win32/device_arrivals.h"
#include "platform/win32/installer.h"
#include "platform/win32/keyboard_hook.h"
#include "platform/win32/system.h"
#include "platform/win32/ui_automation.h"

namespace vellorand::platform {

Platform make_win32_platform() {
  Platform p;
  p.windows = std::make_shared<win32::Win32WindowSystem>();
  p.messages = std::make_shared<win32::Win32WindowMessages>();
  p.keyboard = std::make_shared<win32::Win32KeyboardInput>();
  p.clipboard = std::make_shared<win32::Win32Clipboard>();
  p.keyboard_hook = std::make_shared<win32::Win32KeyboardHook>();
  p.ui_automation = std::make_shared<win32::Win32UiAutomation>();
  p.processes = std::make_shared<win32::Win32ProcessRunner>();
  p.credentials = std::make_shared<win32::Win32CredentialStore>();
  p.run_value = std::make_shared<win32::Win32RunValue>();
  p.package_identity = std::make_shared<win32::Win32PackageIdentity>();
  p.computer_name = std::make_shared<win32::Win32ComputerName>();
  p.folders = std::make_shared<win32::Win32Folders>();
  p.opener = std::make_shared<win32::Win32Opener>();
  p.installer = std::make_shared<win32::Win32InstallerRunner>();
  p.device_arrivals = std::make_shared<win32::Win32DeviceArrivals>();
  return p;
}

// Gives the program its platform without naming Windows at the call. Nothing is cached: a second
// call builds a separate set of objects, so code that must share state has to share one Platform.
Platform make_program_platform() {
  return make_win32_platform();
}

}  // namespace vellorand::platform
