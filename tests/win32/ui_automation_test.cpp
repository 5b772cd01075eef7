// UI Automation over COM against the test's own controls.
#include <windows.h>
// after windows.h, which it builds on
#include <gtest/gtest.h>
#include <richedit.h>

#include "platform/win32/desktop.h"
#include "platform/win32/ui_automation.h"
#include "test_windows.h"
#include "wine_gaps.h"

namespace vellorand::platform::win32 {
namespace {

using testing::TestWindows;

// COM on the test thread for one test; uninitialised at its end.
class UiAutomationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_ = automation_.init_com_multithreaded();
    ASSERT_TRUE(init_.available);
    client_ = automation_.create_client();
    WINE_GAP_IF(!client_, "CoCreateInstance(CLSID_CUIAutomation)", last_uia_failure());
  }
  void TearDown() override {
    client_.reset();  // COM objects go before the apartment does
    if (init_.must_uninitialize) automation_.uninitialize_com();
  }

  Win32UiAutomation automation_;
  ComInit init_;
  std::unique_ptr<UiaClient> client_;
};

TEST_F(UiAutomationTest, ElementOfTheEditControlGivesItsClassNameAndValue) {
  auto& w = TestWindows::get();
  testing::set_control_text(w.edit, L"valeur lue");
  auto element = client_->element_from_handle(from_hwnd(w.edit));
  WINE_GAP_IF(!element, "IUIAutomation::ElementFromHandle", last_uia_failure());

  const auto class_name = element->class_name();
  WINE_GAP_IF(!class_name, "IUIAutomationElement::get_CurrentClassName", last_uia_failure());
  EXPECT_EQ(*class_name, "Edit");

  const auto value = element->value();
  WINE_GAP_IF(!value || !*value, "IUIAutomationValuePattern::get_CurrentValue", last_uia_failure());
  EXPECT_EQ(**value, "valeur lue");
}

TEST_F(UiAutomationTest, FocusedElementIsTheFocusedControl) {
  auto& w = TestWindows::get();
  ASSERT_TRUE(w.focus(w.edit)) << "the test window did not take the focus";
  auto element = client_->focused_element();
  WINE_GAP_IF(!element, "IUIAutomation::GetFocusedElement", last_uia_failure());
  const auto focused = element->has_keyboard_focus();
  WINE_GAP_IF(!focused, "IUIAutomationElement::get_CurrentHasKeyboardFocus", last_uia_failure());
  EXPECT_TRUE(*focused);
  const auto class_name = element->class_name();
  WINE_GAP_IF(!class_name, "IUIAutomationElement::get_CurrentClassName", last_uia_failure());
  EXPECT_EQ(*class_name, "Edit");
}

TEST_F(UiAutomationTest, TextRangeOfTheSelection) {
  auto& w = TestWindows::get();
  testing::set_control_text(w.rich, L"avant choisi après");
  SendMessageW(w.rich, EM_SETSEL, 6, 13);
  auto element = client_->element_from_handle(from_hwnd(w.rich));
  WINE_GAP_IF(!element, "IUIAutomation::ElementFromHandle", last_uia_failure());
  auto pattern = element->text_pattern();
  WINE_GAP_IF(!pattern, "IUIAutomationElement::GetCurrentPatternAs(UIA_TextPatternId)", last_uia_failure());

  auto selection = pattern->selection();
  WINE_GAP_IF(!selection, "IUIAutomationTextPattern::GetSelection", last_uia_failure());
  ASSERT_EQ(selection->size(), 1u);
  EXPECT_EQ((*selection)[0]->get_text(-1), "choisi ");

  // The text before the selection: the document range ended at the selection's start.
  auto before = pattern->document_range();
  ASSERT_NE(before, nullptr);
  ASSERT_TRUE(before->move_endpoint_by_range(TextEndpoint::End, *(*selection)[0], TextEndpoint::Start));
  EXPECT_EQ(before->get_text(-1), "avant ");
}

}  // namespace
}  // namespace vellorand::platform::win32
