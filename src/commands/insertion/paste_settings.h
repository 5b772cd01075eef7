// How a paste is sent: the stored paste shortcut and insertion method, in their canonical forms.
#pragma once

#include <string>
#include <string_view>

namespace vellorand::insertion {

enum class PasteMethod { CtrlV, ShiftInsert, WmPaste };

// "ctrl_v", "shift_insert", "wm_paste": the names in reports and messages.
std::string_view paste_method_name(PasteMethod method);
// "CtrlV", "ShiftInsert", "WmPaste": the names in debug logs.
std::string_view paste_method_variant(PasteMethod method);

// Trimmed and lower-cased, then mapped to "ctrl_v", "cmd_v", "shift_insert" or "wm_paste"; anything
// unknown is "ctrl_v". Never fails.
std::string normalize_paste_shortcut(std::string_view text);

// "clipboard" for "clipboard" and "paste" (trimmed, lower-cased); "auto" for everything else.
std::string normalize_inject_method(std::string_view text);

// The method for a stored paste shortcut; "cmd_v" and anything unknown send Ctrl+V.
PasteMethod paste_shortcut_kind(std::string_view stored_shortcut);

}  // namespace vellorand::insertion
