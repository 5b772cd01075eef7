// UI Automation through COM (uiautomationcore), with the client interfaces of uia_interfaces.h. COM pointers
// are owned (Release on destruction); BSTRs are freed once copied.
#pragma once

#include <string>

#include "platform/ui_automation.h"

namespace vellorand::platform::win32 {

class Win32UiAutomation final : public UiAutomation {
 public:
  ComInit init_com_multithreaded() override;
  void uninitialize_com() override;
  std::unique_ptr<UiaClient> create_client() override;
};

// The last UI Automation call that failed on the calling thread, named with its HRESULT (for example
// "IUIAutomation::GetFocusedElement: 0x80004001 Not implemented"); empty when none has. The interfaces
// report failures as none or null, as their callers want; this says why, for logs and tests.
std::string last_uia_failure();

}  // namespace vellorand::platform::win32
