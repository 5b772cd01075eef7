// How a paste is sent: the stored paste shortcut and insertion method, in their canonical forms.
#pragma once

#include <string>
#include <string_view>

#include "settings/setting_groups.h"

namespace vellorand::insertion {

enum class PasteMethod { CtrlV, ShiftInsert, WmPaste };

// "ctrl_v", "shift_insert", "wm_paste": the names in reports and messages.
std::string_view paste_method_name(PasteMethod method);
// "CtrlV", "ShiftInsert", "WmPaste": the names in debug logs.
std::string_view paste_method_variant(PasteMethod method);

// The stored forms come from the settings readers, so both sides agree on every spelling.
using settings::normalize_inject_method;
using settings::normalize_paste_shortcut;

// The method for a stored paste shortcut; "cmd_v" and anything unknown send Ctrl+V.
PasteMethod paste_shortcut_kind(std::string_view stored_shortcut);

}  // namespace vellorand::insertion
