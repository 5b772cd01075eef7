/*
 * Reads what another application's windows and UI Automation elements show, and turns each failure
 * into an empty value or a small JSON object. Messages to windows pass through one helper that
 * logs those left unanswered. For UI Automation, a caller builds the candidate list first and
 * hands it to the visitor, which holds COM and the client for that one call and walks the list
 * until the callback asks it to stop. The PowerShell runner is a separate route that starts a
 * script and parses what it prints.
 */
#include "context_capture/window_access.h"

#include <algorithm>
#include <limits>

#include "base/env.h"
#include "base/log.h"
#include "base/utf8.h"
#include "context_capture/dictation_context_session.h"
#include "platform/os_error.h"

namespace vellorand::context_capture {

// The initialisers are positional, so they must stay in the order of the struct's fields.
DesktopAccess DesktopAccess::from(const platform::Platform& platform) {
  return DesktopAccess{platform.windows, platform.messages, platform.ui_automation, platform.processes,
                       platform.keyboard};
}

// The reason is copied into the object, so a view of a temporary string may be passed.
json::Json failure_object(std::string_view reason) {
  return json::Json{{"available", false}, {"reason", std::string(reason)}};
}

namespace {

// A message left unanswered reads as no text, like a control that has none; the debug log tells the two
// apart (a target thread busy past the time-out is the usual cause). A message not sent at all because
// it cannot cross processes is expected, not noted.
template <class Reply>
Reply noted(Reply reply, std::string_view message, WindowHandle window) {
  if (!reply.sent && reply.error_code != platform::kErrorNotSupported) {
    log::get("app_lib::commands")
        ->debug("Window message unanswered | message={} | hwnd={} | error={} | timeout_ms={}", message,
                window, reply.error_code, kMessageTimeout.count());
  }
  return reply;
}

// A range of 0 to 0 is a real answer, a caret at the start of the text, and stays distinct from
// none.
std::optional<SelectionRange> selection_of(const platform::SelectionReply& reply) {
  if (!reply.sent) return std::nullopt;
  return SelectionRange{reply.start, reply.end};
}

}  // namespace

std::optional<SelectionRange> send_ex_get_sel(platform::WindowMessages& messages, WindowHandle window) {
  return selection_of(noted(messages.ex_get_sel(window, kMessageTimeout), "EM_EXGETSEL", window));
}

std::optional<SelectionRange> send_get_sel(platform::WindowMessages& messages, WindowHandle window) {
  return selection_of(noted(messages.get_sel(window, kMessageTimeout), "EM_GETSEL", window));
}

std::string window_class_name(platform::WindowSystem& windows, WindowHandle window) {
  return std::string(env::trim_unicode(windows.class_name(window)));
}

std::string window_title(platform::WindowSystem& windows, WindowHandle window) {
  return std::string(env::trim_unicode(windows.window_text(window)));
}

std::optional<std::string> window_process_name(platform::WindowSystem& windows, WindowHandle window) {
  const auto ids = windows.window_thread_process_id(window);
  if (ids.process_id == 0) return std::nullopt;
  const auto path = windows.process_image_path(ids.process_id);
  if (!path) return std::nullopt;
  // The last component of a Windows path; trailing separators name no further component.
  std::string_view rest = *path;
  while (!rest.empty() && (rest.back() == '\\' || rest.back() == '/')) rest.remove_suffix(1);
  // "C:\Apps\editor.exe" gives "editor.exe". "C:\" has already lost its trailing separator, so
  // "C:" remains and the check for a final colon below turns it into none.
  const auto separator = rest.find_last_of("\\/");
  const std::string_view name = separator == std::string_view::npos ? rest : rest.substr(separator + 1);
  if (name.empty() || name == "." || name == ".." || name.back() == ':') return std::nullopt;
  return std::string(name);
}

bool is_edit_window_class(std::string_view class_name) {
  const std::string name = env::ascii_lower(env::trim_unicode(class_name));
  // "edit" must match in full, so a class such as "editorpane" is refused, while the prefix test
  // admits the rich edit classes with their version suffixes.
  return name == "edit" || name.starts_with("richedit");
}

std::optional<std::string> read_window_text(platform::WindowMessages& messages, WindowHandle window) {
  const auto length = noted(messages.get_text_length(window, kMessageTimeout), "WM_GETTEXTLENGTH", window);
  if (!length.sent || length.result < 0) return std::nullopt;
  // Empty text is returned without a second message, and lets the caller tell an empty control
  // from an unreadable one.
  if (length.result == 0) return std::string();
  const auto units = static_cast<uint64_t>(length.result);
  // The extra unit holds the terminating null: a length of 5 asks for 6. Comparing before the cast
  // keeps a huge length from wrapping where size_t is narrower than 64 bits.
  const size_t buffer = units >= std::numeric_limits<size_t>::max() ? std::numeric_limits<size_t>::max()
                                                                    : static_cast<size_t>(units) + 1;
  auto text = noted(messages.get_text(window, buffer, kMessageTimeout), "WM_GETTEXT", window);
  if (!text.sent) return std::nullopt;
  // A member of a local is not moved implicitly on return; without std::move the whole text would
  // be copied.
  return std::move(text.text);
}

std::optional<std::string> read_edit_window_text(const DesktopAccess& access, WindowHandle window) {
  if (!is_edit_window_class(window_class_name(*access.windows, window))) return std::nullopt;
  auto text = read_window_text(*access.messages, window);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

std::vector<CandidateEntry> candidate_windows(WindowHandle target, WindowHandle focus, WindowHandle caret) {
  std::vector<CandidateEntry> list;
  for (WindowHandle window : {focus, caret, target}) {
    const CandidateEntry entry{window};
    // Focus 20, caret 20 and target 10 give 20, 10 and then the focused element. That last entry
    // holds no window, so the list is never empty.
    if (window != 0 && std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(entry);
  }
  list.push_back(CandidateEntry::focused_element());
  return list;
}

std::string take_chars(std::string_view text, size_t n) {
  return std::string(utf8::prefix(text, n));
}

size_t char_count(std::string_view text) {
  return utf8::count(text);
}

std::optional<std::string> bstr_to_limited_string(std::string_view text, size_t limit) {
  // Collapsing comes before the cut, so runs of white space do not use up the limit. The cut
  // itself can leave a space at the end: "ab cd" with a limit of 3 gives "ab ".
  const std::string joined = collapse_white_space(text);
  if (joined.empty()) return std::nullopt;
  return take_chars(joined, limit);
}

platform::ComInit init_com_multithreaded(platform::UiAutomation& automation) {
  return automation.init_com_multithreaded();
}

std::unique_ptr<platform::UiaElement> element_for_candidate(platform::UiaClient& client,
                                                            const CandidateEntry& entry) {
  // A window that yields no element falls through to the focused one, so a visitor can meet the
  // same element for more than one candidate.
  if (entry.window && *entry.window != 0) {
    if (auto element = client.element_from_handle(*entry.window)) return element;
  }
  return client.focused_element();
}

bool visit_uia_elements(platform::UiAutomation& automation, const std::vector<CandidateEntry>& candidates,
                        const std::function<bool(platform::UiaElement&)>& visit) {
  const platform::ComInit com = init_com_multithreaded(automation);
  if (!com.available) return false;
  {
    // A null client leaves nothing to release, but the early return still has to balance the COM
    // initialisation itself.
    auto client = automation.create_client();
    if (!client) {
      if (com.must_uninitialize) automation.uninitialize_com();
      return false;
    }
    for (const CandidateEntry& entry : candidates) {
      auto element = element_for_candidate(*client, entry);
      if (!element) continue;
      const bool stop = visit(*element);
      element.reset();
      if (stop) break;
    }
  }  // the client goes before COM does
  if (com.must_uninitialize) automation.uninitialize_com();
  // True means the walk took place, even if no candidate gave an element or no visit returned
  // true.
  return true;
}

json::Json run_powershell_json(platform::ProcessRunner& runner, const std::string& script) {
  platform::ProcessRequest request;
  request.program = "powershell.exe";
  request.arguments = {"-NoProfile", "-NonInteractive", "-Command", script};
  request.no_window = true;
  request.capture_output = true;
  request.time_limit = kPowerShellTimeLimit;
  auto ran = runner.run(request);
  if (!ran.ok()) {
    if (ran.error().code == platform::kErrorTimeout) {
      return failure_object("PowerShell did not finish within " +
                            std::to_string(kPowerShellTimeLimit.count()) + " s");
    }
    return failure_object(ran.error().message);
  }
  const auto& output = ran.value();
  // The exit code is checked before the output is parsed, so JSON printed by a script that then
  // failed is not used.
  if (output.exit_code != 0) return failure_object(env::trim_unicode(utf8::lossy(output.stderr_bytes)));
  try {
    return json::parse_lenient(output.stdout_bytes);
  } catch (const json::JsonError&) {
    return failure_object(kInvalidPowerShellJson);
  }
}

}  // namespace vellorand::context_capture
