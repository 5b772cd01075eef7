#include "insertion/paste_settings.h"

#include "settings/setting_groups.h"

namespace vellorand::insertion {

std::string_view paste_method_name(PasteMethod method) {
  switch (method) {
    case PasteMethod::CtrlV:
      return "ctrl_v";
    case PasteMethod::ShiftInsert:
      return "shift_insert";
    case PasteMethod::WmPaste:
      return "wm_paste";
  }
  return "ctrl_v";
}

std::string_view paste_method_variant(PasteMethod method) {
  switch (method) {
    case PasteMethod::CtrlV:
      return "CtrlV";
    case PasteMethod::ShiftInsert:
      return "ShiftInsert";
    case PasteMethod::WmPaste:
      return "WmPaste";
  }
  return "CtrlV";
}

PasteMethod paste_shortcut_kind(std::string_view stored_shortcut) {
  const std::string value = normalize_paste_shortcut(stored_shortcut);
  if (value == "shift_insert") return PasteMethod::ShiftInsert;
  if (value == "wm_paste") return PasteMethod::WmPaste;
  return PasteMethod::CtrlV;
}

}  // namespace vellorand::insertion
