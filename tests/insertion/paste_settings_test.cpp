#include "insertion/paste_settings.h"

#include <gtest/gtest.h>

namespace vellorand::insertion {
namespace {

TEST(PasteSettings, NormalisesThePasteShortcut) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "ctrl_v"},
      {"  CTRL+V ", "ctrl_v"},
      {"ctrlv", "ctrl_v"},
      {"paste", "ctrl_v"},
      {"cmd_v", "cmd_v"},
      {"Command+V", "cmd_v"},
      {"cmdv", "cmd_v"},
      {"command_v", "cmd_v"},
      {"shift_insert", "shift_insert"},
      {"Shift+Insert", "shift_insert"},
      {"shiftinsert", "shift_insert"},
      {"wm_paste", "wm_paste"},
      {"WM-PASTE", "wm_paste"},
      {"wmpaste", "wm_paste"},
      {"wm", "wm_paste"},
      {"alt+v", "ctrl_v"},
      {"ctrl v", "ctrl_v"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(normalize_paste_shortcut(input), expected) << input;
}

TEST(PasteSettings, NormalisesTheInjectMethod) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"clipboard", "clipboard"}, {" Paste ", "clipboard"}, {"", "auto"},        {"auto", "auto"},
      {"type", "auto"},           {"typing", "auto"},       {"unicode", "auto"}, {"clip board", "auto"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(normalize_inject_method(input), expected) << input;
}

TEST(PasteSettings, ChoosesThePasteMethod) {
  const std::vector<std::pair<std::string, PasteMethod>> cases = {
      {"", PasteMethod::CtrlV},
      {"ctrl_v", PasteMethod::CtrlV},
      {"cmd_v", PasteMethod::CtrlV},
      {"whatever", PasteMethod::CtrlV},
      {" SHIFT+INSERT", PasteMethod::ShiftInsert},
      {"wm", PasteMethod::WmPaste},
      {"wm_paste", PasteMethod::WmPaste},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(paste_shortcut_kind(input), expected) << input;
  EXPECT_EQ(paste_method_name(PasteMethod::ShiftInsert), "shift_insert");
  EXPECT_EQ(paste_method_variant(PasteMethod::WmPaste), "WmPaste");
}

}  // namespace
}  // namespace vellorand::insertion
