#include "context_capture/document_memory.h"

#include <exception>
#include <utility>

#include "backend/request.h"
#include "base/env.h"
#include "base/log.h"
#include "base/tasks.h"
#include "base/time_util.h"
#include "context_capture/context_prefetch.h"

namespace vellorand::context_capture {
namespace {

using json::Json;

constexpr const char* kLookupPath = "/transcriptions/context/document-memory/lookup";
constexpr const char* kRefreshPath = "/transcriptions/context/document-memory/refresh";
constexpr std::size_t kExcerptChars = 160;

std::shared_ptr<spdlog::logger> command_log() {
  return log::get("app_lib::commands");
}

// A reply member as text, "-" when it is missing or not a text.
std::string status_of(const Json& reply) {
  if (!reply.is_object()) return "-";
  const auto found = reply.find("status");
  return found != reply.end() && found->is_string() ? found->get<std::string>() : std::string("-");
}

std::string window_text(const Json& window, const char* key) {
  if (!window.is_object()) return {};
  const auto found = window.find(key);
  return found != window.end() && found->is_string() ? found->get<std::string>() : std::string();
}

backend::RequestResult post(const DocumentMemoryTask& task, const char* path, const Json& body) {
  backend::DirectRequest request;
  request.method = backend::HttpMethod::post;
  request.path = path;
  request.workflow_id = task.workflow_id;
  request.json_body = json::to_text(body);
  return backend::send_request(task.client, request);
}

enum class Claim { go_ahead, skip };

// Under the lock: prunes old entries, lets a pending or recently failed document be, else marks it
// pending. A poisoned lock leaves the map alone and lets the scan go ahead.
Claim claim_scan(DocumentMemory& memory, const Clock& clock, const std::string& key) {
  auto guard = memory.lock();
  if (!guard.ok()) return Claim::go_ahead;
  auto& entries = **guard;
  const std::uint64_t now = now_unix_ms(clock);
  // Signed: an entry stamped after `now` (the clock moved back) has a negative age and stays.
  auto age = [now](const DocumentMemoryEntry& entry) {
    return static_cast<std::int64_t>(now - entry.updated_at);
  };
  std::erase_if(entries, [&](const auto& item) {
    const auto& [entry_key, entry] = item;
    const std::int64_t limit =
        entry.status == kDocumentMemoryFailed ? kFailedEntryMaxAgeMs : kPendingEntryMaxAgeMs;
    return age(entry) > limit;
  });
  if (const auto found = entries.find(key); found != entries.end()) {
    if (found->second.status == kDocumentMemoryPending) return Claim::skip;
    if (found->second.status == kDocumentMemoryFailed && age(found->second) < kFailedEntryMaxAgeMs)
      return Claim::skip;
  }
  entries[key] = DocumentMemoryEntry{std::string(kDocumentMemoryPending), now};
  return Claim::go_ahead;
}

// The scan on the blocking pool; none (logged) when that thread fails.
std::optional<DocumentScanSnapshot> take_scan(const DocumentMemoryEnv& env, const DocumentMemoryTask& task) {
  std::string failure;
  try {
    return env.tasks
        .spawn_blocking("document_scan", [&env, &task] { return env.capture_scan(task.target_window); })
        .get();
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  command_log()->warn("Document scan capture failed for workflow_id={}: {}", task.workflow_id, failure);
  return std::nullopt;
}

}  // namespace

std::uint64_t now_unix_ms(const Clock& clock) {
  const std::int64_t ms = time_util::unix_ms(clock.system_now());
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

void set_document_memory_status(DocumentMemory& memory, const Clock& clock, const std::string& window_key,
                                bool remove) {
  auto guard = memory.lock();
  if (!guard.ok()) return;
  if (remove) {
    (*guard)->erase(window_key);
  } else {
    (**guard)[window_key] = DocumentMemoryEntry{std::string(kDocumentMemoryFailed), now_unix_ms(clock)};
  }
}

ScanCapture scan_capture(DesktopAccess desktop, Clock& clock) {
  return [desktop = std::move(desktop), &clock](std::optional<WindowHandle> target) {
    return capture_document_scan(desktop, clock, target);
  };
}

void run_document_memory(const DocumentMemoryEnv& env, const DocumentMemoryTask& task) {
  const std::string& key = task.window_key;
  auto mark_failed = [&] { set_document_memory_status(env.memory, env.clock, key, false); };

  // 1-3. Does the service know the document already?
  const backend::RequestResult lookup = post(task, kLookupPath, Json{{"raw_context", task.raw_context}});
  if (!lookup.ok()) {
    command_log()->warn("Document memory lookup failed for workflow_id={}: {}", task.workflow_id,
                        lookup.failure().text());
    return;
  }
  const std::string status = status_of(lookup.value());
  command_log()->info("Document memory lookup completed | workflow_id={} | status={} | window_key={}",
                      task.workflow_id, status, key);
  if (status == "ready") {
    set_document_memory_status(env.memory, env.clock, key, true);
    return;
  }
  if (status != "missing" && status != "unsupported") return;

  // 4. One scan per document at a time, none shortly after a failed one.
  if (claim_scan(env.memory, env.clock, key) == Claim::skip) {
    command_log()->info(
        "Document scan skipped | workflow_id={} | window_key={}: being scanned or failed lately",
        task.workflow_id, key);
    return;
  }

  // 5-7. The whole document.
  const std::optional<DocumentScanSnapshot> scan = take_scan(env, task);
  if (!scan) {
    mark_failed();
    return;
  }
  const std::string text = scan->text.value_or(std::string());
  command_log()->info(
      "Document scan summary | workflow_id={} | available={} | source={} | char_count={} | truncated={} | "
      "title={} | process={} | excerpt={}",
      task.workflow_id, scan->available, scan->source.value_or("-"), scan->char_count, scan->truncated,
      window_text(scan->foreground_window, "title"), window_text(scan->foreground_window, "processName"),
      take_chars(text, kExcerptChars));
  if (!scan->available || env::is_blank(text)) {
    mark_failed();
    return;
  }

  // 8. The text to the service; only its "ready" clears the entry.
  const backend::RequestResult refresh =
      post(task, kRefreshPath,
           Json{{"raw_context", task.raw_context}, {"document_scan", json_or_unavailable(*scan)}});
  if (!refresh.ok()) {
    command_log()->warn("Document memory refresh failed for workflow_id={}: {}", task.workflow_id,
                        refresh.failure().text());
    // "failed" holds scans back for minutes: that is for a document the service refused. A refresh that
    // got no answer leaves the document free for the next start to scan again.
    const bool answered = refresh.failure().kind == backend::RequestFailure::Kind::response;
    set_document_memory_status(env.memory, env.clock, key, !answered);
    return;
  }
  const std::string refreshed = status_of(refresh.value());
  set_document_memory_status(env.memory, env.clock, key, refreshed == "ready");
  const Json& reply = refresh.value();
  const bool cache_hit = reply.is_object() && reply.contains("cache_hit") &&
                         reply["cache_hit"].is_boolean() && reply["cache_hit"].get<bool>();
  command_log()->info("Document memory refresh completed | workflow_id={} | status={} | cache_hit={}",
                      task.workflow_id, refreshed, cache_hit);
}

}  // namespace vellorand::context_capture
