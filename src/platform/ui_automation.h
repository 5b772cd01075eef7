// UI Automation through COM: CoInitializeEx / CoUninitialize on the calling thread, the CUIAutomation
// object (CoCreateInstance of CLSID_CUIAutomation for IID_IUIAutomation), its elements
// (IUIAutomationElement), the value pattern (UIA_ValuePatternId 10002) and the text pattern
// (UIA_TextPatternId 10014) with its ranges.
//
// Everything is blocking and is called on blocking-pool threads or the dispatcher's thread. COM objects
// belong to the thread that made them: keep an object on that thread and drop it before uninitialising.
// Failures are none / false / empty, as the context readers treat every failure alike. BSTRs come back
// as UTF-8 with unpaired surrogates replaced (U+FFFD).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/window_system.h"

namespace vellorand::platform {

struct ComInit {
  bool available = false;          // S_OK / S_FALSE, or RPC_E_CHANGED_MODE (an STA thread)
  bool must_uninitialize = false;  // only after S_OK / S_FALSE
};

enum class TextEndpoint { Start, End };  // TextPatternRangeEndpoint_Start / _End

// IUIAutomationTextRange.
class UiaTextRange {
 public:
  virtual ~UiaTextRange() = default;
  // GetText(max_length); -1 for the whole range. None when the call fails or the BSTR is null.
  virtual std::optional<std::string> get_text(int max_length) = 0;
  // Clone. Null on failure.
  virtual std::unique_ptr<UiaTextRange> clone() = 0;
  // MoveEndpointByRange(endpoint, target, target_endpoint). False on failure.
  virtual bool move_endpoint_by_range(TextEndpoint endpoint, const UiaTextRange& target,
                                      TextEndpoint target_endpoint) = 0;
};

// IUIAutomationTextPattern.
class UiaTextPattern {
 public:
  virtual ~UiaTextPattern() = default;
  // get_DocumentRange. Null on failure.
  virtual std::unique_ptr<UiaTextRange> document_range() = 0;
  // GetSelection, then get_Length and GetElement for each. None when GetSelection fails.
  virtual std::optional<std::vector<std::unique_ptr<UiaTextRange>>> selection() = 0;
};

// IUIAutomationElement.
class UiaElement {
 public:
  virtual ~UiaElement() = default;
  // get_CurrentName, get_CurrentAutomationId, get_CurrentClassName, get_CurrentFrameworkId,
  // get_CurrentLocalizedControlType, get_CurrentHelpText. None on failure.
  virtual std::optional<std::string> name() = 0;
  virtual std::optional<std::string> automation_id() = 0;
  virtual std::optional<std::string> class_name() = 0;
  virtual std::optional<std::string> framework_id() = 0;
  virtual std::optional<std::string> localized_control_type() = 0;
  virtual std::optional<std::string> help_text() = 0;
  // get_CurrentHasKeyboardFocus, get_CurrentIsEnabled, get_CurrentIsKeyboardFocusable. None on failure.
  virtual std::optional<bool> has_keyboard_focus() = 0;
  virtual std::optional<bool> is_enabled() = 0;
  virtual std::optional<bool> is_keyboard_focusable() = 0;
  // get_CurrentBoundingRectangle. None on failure.
  virtual std::optional<Rect> bounding_rectangle() = 0;
  // GetCurrentPatternAs(UIA_ValuePatternId) then get_CurrentValue. Outer none: no value pattern;
  // inner none: the pattern is there but the value is null or cannot be read.
  virtual std::optional<std::optional<std::string>> value() = 0;
  // GetCurrentPatternAs(UIA_TextPatternId). Null when the element has no text pattern.
  virtual std::unique_ptr<UiaTextPattern> text_pattern() = 0;
};

// IUIAutomation.
class UiaClient {
 public:
  virtual ~UiaClient() = default;
  // ElementFromHandle. Null on failure or when no element comes back.
  virtual std::unique_ptr<UiaElement> element_from_handle(WindowHandle window) = 0;
  // GetFocusedElement. Null on failure.
  virtual std::unique_ptr<UiaElement> focused_element() = 0;
};

class UiAutomation {
 public:
  virtual ~UiAutomation() = default;
  // CoInitializeEx(NULL, COINIT_MULTITHREADED) on the calling thread.
  virtual ComInit init_com_multithreaded() = 0;
  // CoUninitialize on the calling thread; only after an init that said must_uninitialize.
  virtual void uninitialize_com() = 0;
  // CoCreateInstance(CLSID_CUIAutomation, NULL, CLSCTX_INPROC_SERVER, IID_IUIAutomation). Null on failure.
  virtual std::unique_ptr<UiaClient> create_client() = 0;
};

}  // namespace vellorand::platform
