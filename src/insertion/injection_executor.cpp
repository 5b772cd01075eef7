#include "insertion/injection_executor.h"

#include <array>
#include <system_error>

#include "base/debug_text.h"
#include "base/ids.h"
#include "base/log.h"
#include "base/panic.h"
#include "platform/foreground.h"
#include "platform/keyboard_simulator.h"
#include "platform/text_encoding.h"

namespace vellorand::insertion {
namespace {

using platform::WindowHandle;
using std::chrono::milliseconds;

constexpr std::string_view kLogTarget = "app_lib::commands";
constexpr std::array<milliseconds, 5> kFocusWaits = {milliseconds(0), milliseconds(50), milliseconds(100),
                                                     milliseconds(200), milliseconds(350)};
constexpr milliseconds kWmPasteTimeout(1500);

// What went wrong with the focus; the job ends before the clipboard is touched.
constexpr std::string_view kFocusMissing = "failed_focus_original_target: missing cached target window";
constexpr std::string_view kFocusGone = "failed_focus_original_target: target window not available";
constexpr std::string_view kFocusRefused =
    "failed_focus_original_target: unable to restore original target focus";

std::optional<std::string> target_image_name(const InsertionPlatform& platform, WindowHandle target) {
  const auto pid = platform.windows->window_thread_process_id(target).process_id;
  if (pid == 0) return std::nullopt;
  const auto path = platform.windows->process_image_path(pid);
  if (!path) return std::nullopt;
  const auto slash = path->find_last_of("\\/");
  std::string name = slash == std::string::npos ? *path : path->substr(slash + 1);
  if (name.empty()) return std::nullopt;
  return platform::unicode_lower(name);
}

// Attempts 0..4; the attempt at which the target was in front, or none.
std::optional<uint32_t> bring_back_focus(WindowHandle target, const InsertionPlatform& platform) {
  auto& windows = *platform.windows;
  for (uint32_t attempt = 0; attempt < kFocusWaits.size(); ++attempt) {
    if (kFocusWaits[attempt].count() > 0) platform.clock->sleep_for(kFocusWaits[attempt]);
    const WindowHandle before = windows.foreground_window();
    if (before == target) return attempt;
    (void)platform::bring_to_front(windows, *platform.keyboard, target);
    const WindowHandle after = windows.foreground_window();
    if (after == target) return attempt;
    log::get(kLogTarget)
        ->debug("Focus restore attempt {} failed (target_hwnd={} current_hwnd={} after_hwnd={})", attempt,
                target, before, after);
  }
  return std::nullopt;
}

// Sends the paste; an error text when it could not be sent.
std::optional<std::string> send_paste(PasteMethod method, WindowHandle target,
                                      platform::KeyboardSimulator& keys, const InsertionPlatform& platform) {
  const auto failed = [](const platform::OsStatus& status) -> std::optional<std::string> {
    if (status) return std::nullopt;
    return status.error().message;
  };
  switch (method) {
    case PasteMethod::CtrlV:
      if (auto e = failed(keys.press(platform::scan::kControl))) return e;
      // The key that types "v" in the target's layout: a fixed scan code is a physical key.
      if (auto e = failed(keys.click(platform.keyboard->letter_scan_code('v', target, platform::scan::kV))))
        return e;
      return failed(keys.release(platform::scan::kControl));
    case PasteMethod::ShiftInsert:
      if (auto e = failed(keys.press(platform::scan::kShift))) return e;
      if (auto e = failed(keys.click(platform::scan::kInsert))) return e;
      return failed(keys.release(platform::scan::kShift));
    case PasteMethod::WmPaste: {
      // Remote-desktop clients take the paste in the control that has their GUI thread's focus.
      WindowHandle receiver = target;
      const auto thread = platform.windows->window_thread_process_id(target).thread_id;
      if (thread != 0) {
        if (auto info = platform.windows->gui_thread_info(thread); info && info->focus != 0)
          receiver = info->focus;
      }
      const auto reply = platform.messages->paste(receiver, kWmPasteTimeout);
      if (!reply.sent)
        return "WM_PASTE timed out or failed (GetLastError=" + std::to_string(reply.error_code) + ")";
      return std::nullopt;
    }
  }
  return std::nullopt;
}

InjectionReply perform_injection_job(InjectionJob& job, const InsertionPlatform& platform) {
  auto logger = log::get(kLogTarget);
  Clock& clock = *platform.clock;
  const std::string txn = ids::new_uuid_v4();
  const auto started = clock.now();
  logger->info("Injection txn start id={} target_hwnd={} text_len={}", txn, job.target_window.value_or(0),
               job.text.size());

  // 1. The remembered window back in front, before anything else is touched.
  const auto fail_focus = [&](std::string_view reason) {
    return InjectionFailure{"id=" + txn + " " + std::string(reason), FailureKind::NotInserted};
  };
  if (!job.target_window) return fail_focus(kFocusMissing);
  const WindowHandle target = *job.target_window;
  if (platform.windows->window_thread_process_id(target).thread_id == 0) return fail_focus(kFocusGone);
  const auto focus_retries = bring_back_focus(target, platform);
  if (!focus_retries) return fail_focus(kFocusRefused);

  // 2. Remote-desktop clients get WM_PASTE (unless the user insists on the clipboard) and no restore:
  // their clipboard sync reads it at its own pace.
  const auto image = target_image_name(platform, target);
  const bool remote = image && is_remote_desktop_client(*image);
  PasteMethod method = paste_shortcut_kind(job.settings().paste_shortcut);
  const milliseconds restore_delay(job.settings().insert_delay_ms);
  bool restore = true;
  if (remote) {
    if (job.settings().inject_method != "clipboard") method = PasteMethod::WmPaste;
    restore = false;
  }
  const std::string restore_policy = restore ? "conditional_delayed" : "never";

  const auto fail_dispatch = [&](const std::string& detail, FailureKind kind) {
    return InjectionFailure{"id=" + txn +
                                " failed_dispatch method=" + std::string(paste_method_name(method)) +
                                " target_process=" + debug_text::debug_optional(image) + ": " + detail,
                            kind};
  };

  // 3. Save, write, paste. From the write on, a failure leaves the inserted text on the clipboard, where a
  // paste may still take it.
  std::optional<std::string> saved;
  if (auto previous = job.clipboard->get_clipboard_text(); previous.ok()) saved = std::move(previous).value();
  if (auto written = job.clipboard->set_clipboard_text(job.text); !written.ok())
    return fail_dispatch(written.error(), FailureKind::NotInserted);
  clock.sleep_for(milliseconds(job.settings().paste_delay_ms));
  {
    auto keys = platform::KeyboardSimulator::create(*platform.keyboard);
    if (!keys) return fail_dispatch(keys.error().message, FailureKind::MayHaveInserted);
    logger->debug("Inject via clipboard: shortcut={}", paste_method_variant(method));
    if (auto failed = send_paste(method, target, *keys.value(), platform))
      return fail_dispatch(*failed, FailureKind::MayHaveInserted);
    // Where typed keys went: the window in front once they were sent.
    logger->debug("Paste sent: target_hwnd={} foreground_hwnd={}", target,
                  platform.windows->foreground_window());
  }  // the simulator releases anything still held here
  clock.sleep_for(milliseconds(job.settings().insert_delay_ms));

  // 4. The restore happens later, on its own thread, and only if the clipboard still holds our text.
  if (restore && saved) {
    (void)platform.start_thread([inserted = job.text, saved = *saved, delay = restore_delay,
                                 clipboard = job.clipboard, clock = platform.clock] {
      panic::run_guarded("clipboard restore", [&] {
        restore_clipboard_after_injection(inserted, saved, delay, *clipboard, *clock);
      });
    });
  }

  InjectionReport report;
  report.latency_ms =
      static_cast<uint64_t>(std::chrono::duration_cast<milliseconds>(clock.now() - started).count());
  report.restore_policy = restore_policy;
  report.focus_retries = *focus_retries;
  report.target_process = image;
  report.transaction_id = txn;
  report.dispatch_count = 1;
  report.method = method;
  return report;
}

}  // namespace

ThreadStarter detached_thread_starter() {
  return [](std::function<void()> body) {
    try {
      std::thread(std::move(body)).detach();
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  };
}

bool is_remote_desktop_client(std::string_view image_name) {
  return image_name == "mstsc.exe" || image_name == "msrdc.exe" || image_name == "wfreceiver.exe" ||
         image_name == "wfcrun32.exe";
}

void restore_clipboard_after_injection(const std::string& inserted, const std::string& saved,
                                       std::chrono::milliseconds delay, ClipboardBackend& clipboard,
                                       Clock& clock) {
  auto logger = log::get(kLogTarget);
  clock.sleep_for(delay);
  // Looked at and written in one opening: the next insertion may write its text between two openings.
  const Replacement done = clipboard.replace_text_if(inserted, saved);
  switch (done.outcome) {
    case Replacement::Outcome::ReadFailed:
      logger->warn("Clipboard restore skipped: clipboard unavailable ({})", done.error);
      break;
    case Replacement::Outcome::Changed:
      logger->debug("Skipped clipboard restore because clipboard changed after injection");
      break;
    case Replacement::Outcome::WriteFailed:
      logger->warn("Clipboard restore failed after injection: {}", done.error);
      break;
    case Replacement::Outcome::Replaced:
      logger->debug("Clipboard restored after successful conditional check");
      break;
  }
}

void run_injection_job(InjectionJob& job, const InsertionPlatform& platform, std::atomic<bool>* busy) {
  InjectionReply reply;
  try {
    reply = perform_injection_job(job, platform);
  } catch (...) {
    if (busy != nullptr) busy->store(false);
    throw;
  }
  if (busy != nullptr) busy->store(false);
  (void)job.reply.try_send(std::move(reply));
}

void run_injection_executor(Receiver<InjectionJobPtr> jobs, std::shared_ptr<std::atomic<bool>> busy,
                            InsertionPlatform platform) {
  while (auto job = jobs.recv()) {
    // A job that throws is reported and dropped; its caller sees the reply channel close.
    panic::run_guarded("injection executor", [&] { run_injection_job(**job, platform, busy.get()); });
  }
}

}  // namespace vellorand::insertion
