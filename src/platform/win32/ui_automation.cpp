#include "platform/win32/ui_automation.h"

#include <objbase.h>

#include <cstdio>
#include <utility>

#include "platform/win32/handles.h"
#include "platform/win32/uia_interfaces.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32_error.h"

namespace vellorand::platform::win32 {
namespace {

thread_local std::string t_last_failure;

// Records a failed call; true when the call succeeded.
bool check(HRESULT hr, const char* call) {
  if (SUCCEEDED(hr)) return true;
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  t_last_failure = std::string(call) + ": " + code + " " + hresult_error(hr).message;
  return false;
}

// A BSTR out-parameter read as text: none when the call fails or gives a null BSTR.
template <class Call>
std::optional<std::string> bstr_text(Call call, const char* name) {
  Bstr value;
  if (!check(call(value.out()), name) || value.get() == nullptr) return std::nullopt;
  return narrow(std::wstring_view(value.get(), SysStringLen(value.get())));
}

template <class Call>
std::optional<bool> bool_value(Call call, const char* name) {
  BOOL value = FALSE;
  if (!check(call(&value), name)) return std::nullopt;
  return value != FALSE;
}

uia::TextPatternRangeEndpoint endpoint(TextEndpoint e) {
  return e == TextEndpoint::Start ? uia::TextPatternRangeEndpoint_Start : uia::TextPatternRangeEndpoint_End;
}

class ComTextRange final : public UiaTextRange {
 public:
  explicit ComTextRange(ComPtr<uia::IUIAutomationTextRange> range) : range_(std::move(range)) {}
  uia::IUIAutomationTextRange* get() const { return range_.get(); }

  std::optional<std::string> get_text(int max_length) override {
    return bstr_text([&](BSTR* out) { return range_->GetText(max_length, out); },
                     "IUIAutomationTextRange::GetText");
  }

  std::unique_ptr<UiaTextRange> clone() override {
    ComPtr<uia::IUIAutomationTextRange> copy;
    if (!check(range_->Clone(copy.out()), "IUIAutomationTextRange::Clone") || !copy) return nullptr;
    return std::make_unique<ComTextRange>(std::move(copy));
  }

  bool move_endpoint_by_range(TextEndpoint which, const UiaTextRange& target,
                              TextEndpoint target_endpoint) override {
    const auto* other = dynamic_cast<const ComTextRange*>(&target);
    if (other == nullptr) return false;
    return check(range_->MoveEndpointByRange(endpoint(which), other->get(), endpoint(target_endpoint)),
                 "IUIAutomationTextRange::MoveEndpointByRange");
  }

 private:
  ComPtr<uia::IUIAutomationTextRange> range_;
};

class ComTextPattern final : public UiaTextPattern {
 public:
  explicit ComTextPattern(ComPtr<uia::IUIAutomationTextPattern> pattern) : pattern_(std::move(pattern)) {}

  std::unique_ptr<UiaTextRange> document_range() override {
    ComPtr<uia::IUIAutomationTextRange> range;
    if (!check(pattern_->get_DocumentRange(range.out()), "IUIAutomationTextPattern::get_DocumentRange") ||
        !range) {
      return nullptr;
    }
    return std::make_unique<ComTextRange>(std::move(range));
  }

  std::optional<std::vector<std::unique_ptr<UiaTextRange>>> selection() override {
    ComPtr<uia::IUIAutomationTextRangeArray> ranges;
    if (!check(pattern_->GetSelection(ranges.out()), "IUIAutomationTextPattern::GetSelection")) {
      return std::nullopt;
    }
    std::vector<std::unique_ptr<UiaTextRange>> out;
    int length = 0;
    if (!ranges || !check(ranges->get_Length(&length), "IUIAutomationTextRangeArray::get_Length")) return out;
    for (int i = 0; i < length; ++i) {
      ComPtr<uia::IUIAutomationTextRange> range;
      if (check(ranges->GetElement(i, range.out()), "IUIAutomationTextRangeArray::GetElement") && range) {
        out.push_back(std::make_unique<ComTextRange>(std::move(range)));
      }
    }
    return out;
  }

 private:
  ComPtr<uia::IUIAutomationTextPattern> pattern_;
};

class ComElement final : public UiaElement {
 public:
  explicit ComElement(ComPtr<uia::IUIAutomationElement> element) : element_(std::move(element)) {}

  std::optional<std::string> name() override {
    return bstr_text([&](BSTR* out) { return element_->get_CurrentName(out); },
                     "IUIAutomationElement::get_CurrentName");
  }
  std::optional<std::string> automation_id() override {
    return bstr_text([&](BSTR* out) { return element_->get_CurrentAutomationId(out); },
                     "IUIAutomationElement::get_CurrentAutomationId");
  }
  std::optional<std::string> class_name() override {
    return bstr_text([&](BSTR* out) { return element_->get_CurrentClassName(out); },
                     "IUIAutomationElement::get_CurrentClassName");
  }
  std::optional<std::string> framework_id() override {
    return bstr_text([&](BSTR* out) { return element_->get_CurrentFrameworkId(out); },
                     "IUIAutomationElement::get_CurrentFrameworkId");
  }
  std::optional<std::string> localized_control_type() override {
    return bstr_text([&](BSTR* out) { return element_->get_CurrentLocalizedControlType(out); },
                     "IUIAutomationElement::get_CurrentLocalizedControlType");
  }
  std::optional<std::string> help_text() override {
    return bstr_text([&](BSTR* out) { return element_->get_CurrentHelpText(out); },
                     "IUIAutomationElement::get_CurrentHelpText");
  }
  std::optional<bool> has_keyboard_focus() override {
    return bool_value([&](BOOL* out) { return element_->get_CurrentHasKeyboardFocus(out); },
                      "IUIAutomationElement::get_CurrentHasKeyboardFocus");
  }
  std::optional<bool> is_enabled() override {
    return bool_value([&](BOOL* out) { return element_->get_CurrentIsEnabled(out); },
                      "IUIAutomationElement::get_CurrentIsEnabled");
  }
  std::optional<bool> is_keyboard_focusable() override {
    return bool_value([&](BOOL* out) { return element_->get_CurrentIsKeyboardFocusable(out); },
                      "IUIAutomationElement::get_CurrentIsKeyboardFocusable");
  }
  std::optional<Rect> bounding_rectangle() override {
    RECT rect{};
    if (!check(element_->get_CurrentBoundingRectangle(&rect),
               "IUIAutomationElement::get_CurrentBoundingRectangle")) {
      return std::nullopt;
    }
    return Rect{rect.left, rect.top, rect.right, rect.bottom};
  }

  std::optional<std::optional<std::string>> value() override {
    ComPtr<uia::IUIAutomationValuePattern> pattern;
    if (!check(element_->GetCurrentPatternAs(uia::kValuePatternId, uia::kIidIUIAutomationValuePattern,
                                             pattern.out_void()),
               "IUIAutomationElement::GetCurrentPatternAs(UIA_ValuePatternId)") ||
        !pattern) {
      return std::nullopt;
    }
    return bstr_text([&](BSTR* out) { return pattern->get_CurrentValue(out); },
                     "IUIAutomationValuePattern::get_CurrentValue");
  }

  std::unique_ptr<UiaTextPattern> text_pattern() override {
    ComPtr<uia::IUIAutomationTextPattern> pattern;
    if (!check(element_->GetCurrentPatternAs(uia::kTextPatternId, uia::kIidIUIAutomationTextPattern,
                                             pattern.out_void()),
               "IUIAutomationElement::GetCurrentPatternAs(UIA_TextPatternId)") ||
        !pattern) {
      return nullptr;
    }
    return std::make_unique<ComTextPattern>(std::move(pattern));
  }

 private:
  ComPtr<uia::IUIAutomationElement> element_;
};

class ComClient final : public UiaClient {
 public:
  explicit ComClient(ComPtr<uia::IUIAutomation> automation) : automation_(std::move(automation)) {}

  std::unique_ptr<UiaElement> element_from_handle(WindowHandle window) override {
    ComPtr<uia::IUIAutomationElement> element;
    void* hwnd = reinterpret_cast<void*>(static_cast<intptr_t>(window));
    if (!check(automation_->ElementFromHandle(hwnd, element.out()), "IUIAutomation::ElementFromHandle") ||
        !element) {
      return nullptr;
    }
    return std::make_unique<ComElement>(std::move(element));
  }

  std::unique_ptr<UiaElement> focused_element() override {
    ComPtr<uia::IUIAutomationElement> element;
    if (!check(automation_->GetFocusedElement(element.out()), "IUIAutomation::GetFocusedElement") ||
        !element) {
      return nullptr;
    }
    return std::make_unique<ComElement>(std::move(element));
  }

 private:
  ComPtr<uia::IUIAutomation> automation_;
};

}  // namespace

ComInit Win32UiAutomation::init_com_multithreaded() {
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (hr == S_OK || hr == S_FALSE) return ComInit{true, true};
  if (hr == RPC_E_CHANGED_MODE) return ComInit{true, false};  // an STA thread: usable, not ours to end
  check(hr, "CoInitializeEx");
  return {};
}

void Win32UiAutomation::uninitialize_com() {
  CoUninitialize();
}

std::unique_ptr<UiaClient> Win32UiAutomation::create_client() {
  ComPtr<uia::IUIAutomation> automation;
  if (!check(CoCreateInstance(uia::kClsidCUIAutomation, nullptr, CLSCTX_INPROC_SERVER, uia::kIidIUIAutomation,
                              automation.out_void()),
             "CoCreateInstance(CLSID_CUIAutomation)") ||
      !automation) {
    return nullptr;
  }
  return std::make_unique<ComClient>(std::move(automation));
}

std::string last_uia_failure() {
  return t_last_failure;
}

}  // namespace vellorand::platform::win32
