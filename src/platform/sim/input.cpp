// The simulated desktop: SendInput and the keyboard state, the user's own keys, and what the foreground
// application does with the shortcuts it receives.
#include <algorithm>
#include <cstdint>

#include "platform/sim/desktop.h"
#include "platform/sim/keys.h"

namespace vellorand::platform::sim {
namespace {

// Left and right variants both count, and so does AltGr.
bool is_modifier(uint16_t scan) {
  switch (scan) {
    case sc::kControlLeft:
    case sc::kControlRight:
    case sc::kShiftLeft:
    case sc::kShiftRight:
    case sc::kAlt:
    case sc::kAltGr:
    case sc::kMetaLeft:
    case sc::kMetaRight:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Fails once after fail_input_open: the code is copied out before the reset, so the next call
// succeeds.
OsStatus SimDesktop::open() {
  std::lock_guard lock(mutex_);
  if (input_open_failure_) {
    const uint32_t code = *input_open_failure_;
    input_open_failure_.reset();
    return os_error(code);
  }
  return {};
}

// Handles the whole batch in order under one hold of mutex_, so no user key can slip in between
// two events. Work that is already due runs first, before the batch changes any key state.
SendInputResult SimDesktop::send_input(std::span<const KeyInput> events) {
  std::lock_guard lock(mutex_);
  process_due_locked(clock_.now());
  SendInputResult result;
  for (const KeyInput& input : events) {
    // With refuse_input(2, 1) and four events, the first two go in, the third is refused and
    // logged as dropped, and the fourth finds no refusals left, clears the budget and goes in, so
    // inserted ends at 3. A refusal count of SIZE_MAX is never decremented, so it never runs out.
    if (input_budget_ && *input_budget_ == 0) {
      if (input_refusals_ > 0) {
        if (input_refusals_ != SIZE_MAX) --input_refusals_;
        key_log_.push_back(KeyLogEntry{input, foreground_, true});
        continue;
      }
      input_budget_.reset();
    }
    if (input_budget_) --*input_budget_;
    ++result.inserted;

    Window* front = find(foreground_);
    // UIPI: input meant for a window of higher integrity vanishes, and SendInput still reports success.
    const bool dropped = front != nullptr && is_elevated(*front);
    key_log_.push_back(KeyLogEntry{input, foreground_, dropped});
    // A dropped event already counts as inserted, but it changes no held key, reaches no hook and
    // triggers nothing in the application.
    if (dropped) continue;

    if (input.kind == KeyInput::Kind::ScanCode) {
      const uint16_t scan = scan_of(input);
      if (input.key_up) {
        keys_down_.erase(scan);
      } else {
        keys_down_.insert(scan);
      }
      InputEvent event;
      event.kind = input.key_up ? InputEvent::Kind::KeyRelease : InputEvent::Kind::KeyPress;
      event.key = key_for_scan(scan);
      event.injected = true;
      queue_hook_event_locked(event);
    }
    // Must follow the keys_down_ update, so that a Ctrl press earlier in the batch is seen when V
    // goes down.
    if (!input.key_up) on_key_down_locked(input, foreground_);
  }
  // Only a non-empty batch of which nothing went in gets an error code; a partial insert shows in
  // the count alone.
  if (result.inserted < events.size() && result.inserted == 0) result.error_code = kErrorAccessDenied;
  return result;
}

// The caller holds mutex_. Unicode input becomes text whatever modifiers are held, while a scan
// code matters only as part of a shortcut: a plain letter returns early and types nothing.
void SimDesktop::on_key_down_locked(const KeyInput& input, WindowHandle foreground) {
  const WindowHandle target = focus_target();
  if (foreground == 0 || target == 0) return;
  Window* control = find(target);

  if (input.kind == KeyInput::Kind::Unicode) {
    if (control != nullptr && is_edit(*control)) insert_text_locked(*control, std::u16string(1, input.code));
    return;
  }

  const uint16_t scan = scan_of(input);
  if (is_modifier(scan)) return;
  const auto down = [&](uint16_t a, uint16_t b) {
    return keys_down_.count(a) > 0 || keys_down_.count(b) > 0;
  };
  const bool ctrl = down(sc::kControlLeft, sc::kControlRight);
  const bool shift = down(sc::kShiftLeft, sc::kShiftRight);
  const bool alt = down(sc::kAlt, sc::kAltGr);
  const bool meta = down(sc::kMetaLeft, sc::kMetaRight);
  if (!(ctrl || shift || alt || meta)) return;

  // The order of the parts is fixed, so pressing Shift, then Ctrl, then V still gives
  // "ctrl+shift+v".
  std::string name;
  if (ctrl) name += "ctrl+";
  if (alt) name += "alt+";
  if (shift) name += "shift+";
  if (meta) name += "win+";
  name += scan_name(scan);
  shortcuts_.push_back(name);

  // The match is exact: with Shift also held, Ctrl+V is recorded as a shortcut but pastes nothing.
  const bool only_ctrl = ctrl && !shift && !alt && !meta;
  const bool only_shift = shift && !ctrl && !alt && !meta;
  if ((scan == sc::kV && only_ctrl) || (scan == sc::kInsert && only_shift)) {
    const auto via = scan == sc::kV ? PasteRecord::Via::CtrlV : PasteRecord::Via::ShiftInsert;
    if (control != nullptr && control->paste_read_delay.count() > 0) {
      // A slow application: it reads the clipboard some time after the shortcut arrived.
      schedule_paste_locked(clock_.now() + control->paste_read_delay, target, via);
    } else {
      deliver_paste_locked(target, via);
    }
  } else if (scan == sc::kC && only_ctrl && control != nullptr && is_edit(*control) && control->copy_delay) {
    // A control with no copy_delay ignores Ctrl+C; zero copies at once, and a positive delay
    // queues the copy.
    if (control->copy_delay->count() > 0) {
      pending_copies_.push_back(PendingCopy{clock_.now() + *control->copy_delay, target});
    } else {
      copy_selection_locked(*control);
    }
  }
}

bool SimDesktop::modifier_held() {
  std::lock_guard lock(mutex_);
  return std::any_of(keys_down_.begin(), keys_down_.end(), is_modifier);
}

// Produces no shortcut or text itself, but the key stays in keys_down_ and combines with later
// send_input events: a user holding Shift turns a sent Ctrl+V into "ctrl+shift+v".
void SimDesktop::user_key_down(uint16_t scan_code) {
  std::lock_guard lock(mutex_);
  keys_down_.insert(scan_code);
  queue_hook_event_locked(InputEvent{InputEvent::Kind::KeyPress, key_for_scan(scan_code), 0, false});
}

void SimDesktop::user_key_up(uint16_t scan_code) {
  std::lock_guard lock(mutex_);
  keys_down_.erase(scan_code);
  queue_hook_event_locked(InputEvent{InputEvent::Kind::KeyRelease, key_for_scan(scan_code), 0, false});
}

void SimDesktop::fail_input_open(uint32_t error_code) {
  std::lock_guard lock(mutex_);
  input_open_failure_ = error_code;
}

// Takes no lock here because refuse_input locks mutex_ itself.
void SimDesktop::limit_input(size_t events) {
  refuse_input(events, SIZE_MAX);
}

void SimDesktop::refuse_input(size_t events, size_t count) {
  std::lock_guard lock(mutex_);
  input_budget_ = events;
  input_refusals_ = count;
}

}  // namespace vellorand::platform::sim
