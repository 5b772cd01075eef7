#include "context_capture/document_scan.h"

#include <algorithm>
#include <utility>

#include "base/time_util.h"
#include "context_capture/context_snapshot.h"
#include "context_capture/snapshot_script.h"

namespace vellorand::context_capture {
namespace {

using json::Json;

// A found text as a scan result object, cut to the cap (counted in Unicode scalar values).
Json text_result(std::string_view source, const std::string& text) {
  const size_t n = char_count(text);
  return Json{{"available", true},
              {"source", source},
              {"charCount", std::min(n, kDocumentScanMaxChars)},
              {"truncated", n > kDocumentScanMaxChars},
              {"text", n <= kDocumentScanMaxChars ? text : take_chars(text, kDocumentScanMaxChars)},
              {"reason", nullptr}};
}

// "charCount" when it is an unsigned integer. A script may print anything: nothing else counts.
std::optional<uint64_t> unsigned_count(const Json& result) {
  const Json* count = json::find_member(result, "charCount");
  if (count == nullptr || !count->is_number_unsigned()) return std::nullopt;
  return count->get<uint64_t>();
}

bool bool_member(const Json& result, const char* key) {
  const Json* value = json::find_member(result, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

void take_result(DocumentScanSnapshot& scan, const Json& result) {
  scan.available = bool_member(result, "available");
  scan.source = json::string_member(result, "source");
  scan.char_count = unsigned_count(result).value_or(0);
  scan.truncated = bool_member(result, "truncated");
  scan.text = json::string_member(result, "text");
  scan.reason = json::string_member(result, "reason");
}

// The first edit control of the list with a text.
std::optional<Json> win32_full_text(const DesktopAccess& access,
                                    const std::vector<CandidateEntry>& candidates) {
  for (const CandidateEntry& entry : candidates) {
    if (!entry.window) continue;
    if (auto text = read_edit_window_text(access, *entry.window)) return text_result("win32FullText", *text);
  }
  return std::nullopt;
}

// The element's whole document range, else its value; none when neither has text.
std::optional<Json> element_text(platform::UiaElement& element) {
  if (auto pattern = element.text_pattern()) {
    if (auto document = pattern->document_range()) {
      if (auto text = document->get_text(-1); text && !text->empty())
        return text_result("uiAutomationDocumentRange", *text);
    }
  }
  if (auto value = element.value(); value && *value && !(*value)->empty())
    return text_result("uiAutomationValuePattern", **value);
  return std::nullopt;
}

// UI Automation in process, or the script per candidate when it cannot be set up. The script's search
// ends at the first candidate with text; a later candidate replaces the kept one unless that one counted
// more characters.
Json automation_result(const DesktopAccess& access, const std::vector<CandidateEntry>& candidates) {
  Json result = failure_object(kNoAutomationElement);
  if (visit_uia_elements(*access.ui_automation, candidates, [&result](platform::UiaElement& element) {
        auto found = element_text(element);
        if (found) result = std::move(*found);
        return found.has_value();
      }))
    return result;
  for (const CandidateEntry& entry : candidates) {
    Json candidate = run_powershell_json(*access.processes, document_scan_script(entry.window.value_or(0)));
    const uint64_t count = unsigned_count(candidate).value_or(0);
    const auto kept = unsigned_count(result);
    if (!kept || *kept <= count) result = std::move(candidate);
    if (count > 0) break;
  }
  return result;
}

}  // namespace

Json to_json(const DocumentScanSnapshot& scan) {
  const auto optional_text = [](const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
  };
  return Json{{"capturedAt", scan.captured_at},
              {"foregroundWindow", scan.foreground_window},
              {"focusedControl", scan.focused_control},
              {"available", scan.available},
              {"source", optional_text(scan.source)},
              {"charCount", scan.char_count},
              {"truncated", scan.truncated},
              {"text", optional_text(scan.text)},
              {"reason", optional_text(scan.reason)}};
}

DocumentScanSnapshot capture_document_scan(const DesktopAccess& access, Clock& clock,
                                           std::optional<WindowHandle> target) {
  const WindowFocus focus = read_window_focus(*access.windows, target);
  const std::vector<CandidateEntry> candidates = candidates_of(focus);

  DocumentScanSnapshot scan;
  const std::optional<Json> win32 = win32_full_text(access, candidates);
  if (win32) scan.captured_at = time_util::rfc3339_utc(clock.system_now());
  const Json automation = automation_result(access, candidates);
  // UI Automation wins only with more characters: a tie keeps the Win32 text and its time.
  const auto automation_count = unsigned_count(automation);
  if (!win32 || (automation_count && *automation_count > unsigned_count(*win32).value_or(0))) {
    take_result(scan, automation);
    scan.captured_at = time_util::rfc3339_utc(clock.system_now());
  } else {
    take_result(scan, *win32);
  }

  scan.foreground_window = foreground_window_json(*access.windows, focus);
  scan.focused_control = focused_control_json(*access.windows, focus);
  return scan;
}

Result<Json> debug_capture_document_scan(const DesktopAccess& access, Clock& clock,
                                         Guarded<std::optional<WindowHandle>>& remembered_target) {
  auto target = read_remembered_target(remembered_target);
  if (!target.ok()) return Err{target.error()};
  return to_json(capture_document_scan(access, clock, target.value()));
}

}  // namespace vellorand::context_capture
