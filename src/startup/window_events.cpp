/*
 * Decides what happens when the main window is asked to close and when the badge moves or takes
 * the focus. install_window_event_handler registers one handler for the shell's windows, and
 * on_window_event sorts its events by label and kind. The settings store is opened afresh through
 * the StoreOpener for each event that needs it, so a changed setting counts from the next event
 * on.
 */
#include "startup/window_events.h"

#include "base/log.h"
#include "settings/setting_groups.h"
#include "settings/store_keys.h"
#include "shell/main_window.h"
#include "state/app_state.h"

namespace vellorand::startup {

namespace {

namespace keys = settings::keys;

void close_main_window(shell::Shell& shell, const StoreOpener& open_store, const shell::WindowEvent& event) {
  if (!event.by_user) {
    // A request to end the program is no close to the tray: the window stays until the program ends, so
    // that its place is saved with it.
    log::get("app_lib")->info("The main window was asked to close by another program: the program ends");
    event.prevent_close();
    shell.exit(0);
    return;
  }
  auto store = open_store();
  if (!store.ok()) {
    // Without the store the close-to-tray choice cannot be read. The window is hidden and the
    // program keeps running, and the hint is left out because its mark could not be stored.
    event.prevent_close();
    (void)shell.hide(shell::kMainLabel);
    return;
  }
  if (!settings::load_close_to_tray(store)) {
    // The close is not prevented here: the user chose that closing the window ends the program.
    shell.exit(0);
    return;
  }
  event.prevent_close();
  (void)shell.hide(shell::kMainLabel);

  // Reached only after the window was hidden, so the hint never delays the hiding.
  if (settings::load_tray_hint_shown(store)) return;
  // Marked before showing, so the hint appears at most once even when showing it fails.
  store.value()->set(keys::kTrayHintShown, true);
  (void)store.value()->save();

  const std::string locale = settings::load_ui_locale(open_store());
  auto notified = shell.notifications().show(kTrayHintTitle, tray_hint_body(locale));
  if (!notified.ok()) log::get("app_lib")->warn("Tray hint notification failed: {}", notified.error());
}

// Each move overwrites the stored pair and saves it, so no separate step is needed at exit. If the
// store cannot be opened, this move is skipped and the earlier position stays.
void remember_badge_position(const StoreOpener& open_store, shell::PhysicalPosition position) {
  auto store = open_store();
  if (!store.ok()) return;
  store.value()->set(keys::kBadgePositionX, position.x);
  store.value()->set(keys::kBadgePositionY, position.y);
  (void)store.value()->save();
}

}  // namespace

const std::string& tray_hint_body(std::string_view locale) {
  static const std::string nl =
      "Vellorand blijft actief in het systeemvak: uw sneltoetsen blijven werken. "
      "Klik op het pictogram om het venster te openen.";
  static const std::string de =
      "Vellorand läuft im Infobereich weiter: Ihre Tastenkürzel bleiben aktiv. "
      "Klicken Sie auf das Symbol, um das Fenster zu öffnen.";
  static const std::string en =
      "Vellorand keeps running in the notification area so your shortcuts still work. "
      "Click its icon to reopen the window.";
  static const std::string fr =
      "Vellorand reste actif dans la zone de notification : vos raccourcis fonctionnent toujours. "
      "Cliquez sur son icône pour rouvrir la fenêtre.";
  // The comparison is exact: "en" gives the English text, while "it" matches nothing and gives the
  // French one.
  if (locale == "nl") return nl;
  if (locale == "de") return de;
  if (locale == "en") return en;
  return fr;
}

bool is_badge(std::string_view label) {
  return label == shell::kBadgeLabel;
}

void on_window_event(shell::Shell& shell, const StoreOpener& open_store, const std::string& label,
                     const shell::WindowEvent& event) {
  if (label == shell::kMainLabel && event.kind == shell::WindowEvent::Kind::CloseRequested) {
    close_main_window(shell, open_store, event);
  } else if (is_badge(label) && event.kind == shell::WindowEvent::Kind::Moved) {
    remember_badge_position(open_store, event.position);
  } else if (is_badge(label) && event.kind == shell::WindowEvent::Kind::Focused && event.focused) {
    // The user clicked into the badge: a dictation started now still goes to the window they were in.
    const auto badge = shell.native_handle(label);
    // The badge already has the focus at this point, so the window the user came from is taken
    // from the event. The note needs the badge's handle, the registered state and an insertion
    // object; if one is missing, nothing is noted.
    auto app = shell.state<state::AppState>("badge focus");
    if (badge.ok() && app.ok() && app.value()->insertion)
      insertion::note_focus_taken(*app.value()->insertion, static_cast<platform::WindowHandle>(badge.value()),
                                  static_cast<platform::WindowHandle>(event.previous_foreground));
  }
}

void on_second_instance(shell::Shell& shell, const std::vector<std::string>&, const std::string&) {
  shell::show_main_window(shell);
}

void install_window_event_handler(shell::Shell& shell, StoreOpener open_store) {
  // The handler owns the opener but only refers to the shell, which must outlive the registration.
  shell.add_window_event_handler([&shell, open_store = std::move(open_store)](
                                     const std::string& label, const shell::WindowEvent& event) {
    on_window_event(shell, open_store, label, event);
  });
}

}  // namespace vellorand::startup
