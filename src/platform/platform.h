// Every platform facility the program uses, gathered so that start-up builds them once and hands them to
// the parts that need them. Each member is shared: the job executor, tasks and commands hold copies.
#pragma once

#include <memory>

#include "platform/clipboard.h"
#include "platform/computer_name.h"
#include "platform/credentials.h"
#include "platform/device_arrivals.h"
#include "platform/installer_runner.h"
#include "platform/keyboard_hook.h"
#include "platform/keyboard_input.h"
#include "platform/opener.h"
#include "platform/package_identity.h"
#include "platform/platform_folders.h"
#include "platform/process_runner.h"
#include "platform/run_value.h"
#include "platform/ui_automation.h"
#include "platform/window_messages.h"
#include "platform/window_system.h"

namespace vellorand::platform {

namespace sim {
class SimDesktop;
}

struct Platform {
  std::shared_ptr<WindowSystem> windows;
  std::shared_ptr<WindowMessages> messages;
  std::shared_ptr<KeyboardInput> keyboard;
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<KeyboardHook> keyboard_hook;
  std::shared_ptr<UiAutomation> ui_automation;
  std::shared_ptr<ProcessRunner> processes;
  std::shared_ptr<CredentialStore> credentials;
  std::shared_ptr<RunValue> run_value;
  std::shared_ptr<PackageIdentity> package_identity;
  std::shared_ptr<ComputerName> computer_name;
  std::shared_ptr<PlatformFolders> folders;
  std::shared_ptr<Opener> opener;
  std::shared_ptr<InstallerRunner> installer;
  std::shared_ptr<DeviceArrivals> device_arrivals;
};

// The desktop facilities served by one simulated desktop; the rest left empty for the caller to fill.
Platform desktop_facilities(const std::shared_ptr<sim::SimDesktop>& desktop);

// The Linux program's platform (platform_posix.cpp): the simulated desktop for windows, input, clipboard,
// hooks, UI Automation and helper programs; the Linux substitutes for credentials (Secret Service or memory),
// launch at login (XDG autostart), package identity (never packaged), computer name (gethostname), folders
// (XDG) and opening links, folders and files (xdg-open); an update installer that refuses to run (a Windows
// program).
Platform make_host_platform(const std::shared_ptr<sim::SimDesktop>& desktop);

// The platform the program runs on: make_host_platform over a new simulated desktop on Linux
// (platform_posix.cpp), make_win32_platform on Windows (win32/win32_platform.cpp).
Platform make_program_platform();

}  // namespace vellorand::platform
