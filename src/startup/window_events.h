// What the program does with its windows' events: the main window closes to the notification area
// (telling the user once, in the interface language), the badge's position is remembered, and a
// second start of the program brings the main window forward. All of it runs on the main thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/store.h"
#include "shell/shell.h"

namespace vellorand::startup {

inline constexpr const char* kTrayHintTitle = "Vellorand";

// Opens the settings store at its path (the store plug-in keeps it open); every access goes through it.
using StoreOpener = std::function<settings::OpenStore()>;

// The hint's body for a locale as load_ui_locale gives it: "nl", "de", "en", anything else French.
const std::string& tray_hint_body(std::string_view locale);

// True for the window labelled exactly "badge" (also the window-state plug-in's filter, negated).
bool is_badge(std::string_view label);

// The shell's window-event handler.
void on_window_event(shell::Shell& shell, const StoreOpener& open_store, const std::string& label,
                     const shell::WindowEvent& event);

// The single-instance callback: the later start's arguments and folder are not used.
void on_second_instance(shell::Shell& shell, const std::vector<std::string>& args, const std::string& cwd);

// Registers on_window_event with the shell.
void install_window_event_handler(shell::Shell& shell, StoreOpener open_store);

}  // namespace vellorand::startup
