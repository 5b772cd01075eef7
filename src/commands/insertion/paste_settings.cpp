#include "commands/insertion/paste_settings.h"

#include <array>

#include "lib/env.h"

namespace vellorand::insertion {
namespace {

std::string canonical(std::string_view text) {
  return env::ascii_lower(env::trim_unicode(text));
}

template <size_t N>
bool one_of(const std::string& value, const std::array<std::string_view, N>& words) {
  for (auto word : words) {
    if (value == word) return true;
  }
  return false;
}

constexpr std::array<std::string_view, 5> kCtrlV = {"", "ctrl_v", "ctrl+v", "ctrlv", "paste"};
constexpr std::array<std::string_view, 5> kCmdV = {"cmd_v", "cmd+v", "cmdv", "command_v", "command+v"};
constexpr std::array<std::string_view, 3> kShiftInsert = {"shift_insert", "shift+insert", "shiftinsert"};
constexpr std::array<std::string_view, 4> kWmPaste = {"wm_paste", "wm-paste", "wmpaste", "wm"};

}  // namespace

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

std::string normalize_paste_shortcut(std::string_view text) {
  const std::string value = canonical(text);
  if (one_of(value, kCmdV)) return "cmd_v";
  if (one_of(value, kShiftInsert)) return "shift_insert";
  if (one_of(value, kWmPaste)) return "wm_paste";
  return "ctrl_v";
}

std::string normalize_inject_method(std::string_view text) {
  const std::string value = canonical(text);
  return value == "clipboard" || value == "paste" ? "clipboard" : "auto";
}

PasteMethod paste_shortcut_kind(std::string_view stored_shortcut) {
  const std::string value = canonical(stored_shortcut);
  if (one_of(value, kShiftInsert)) return PasteMethod::ShiftInsert;
  if (one_of(value, kWmPaste)) return PasteMethod::WmPaste;
  return PasteMethod::CtrlV;
}

}  // namespace vellorand::insertion
