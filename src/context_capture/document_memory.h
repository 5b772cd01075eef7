// The document memory: after each context prefetch, the service is asked whether it knows the document
// the user dictates into (lookup); when it answers "missing" or "unsupported" the document's whole text
// is scanned and sent (refresh). A map keyed by the window key keeps a document from being scanned twice
// at once, and again shortly after a failed attempt.
//
// run_document_memory runs as a detached task: nothing waits for it and its failures are only logged
// (target app_lib::commands). The map's lock is held only for in-memory work, never across the
// requests or the scan.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/backend_client.h"
#include "base/clock.h"
#include "base/guarded.h"
#include "base/json_io.h"
#include "base/tasks.h"
#include "context_capture/document_scan.h"
#include "context_capture/window_access.h"

namespace vellorand::context_capture {

inline constexpr std::string_view kDocumentMemoryPending = "pending";
inline constexpr std::string_view kDocumentMemoryFailed = "failed";
// Ages (ms) beyond which an entry is dropped: a "pending" one whose task never finished, and a
// "failed" one, which blocks new scans until then.
inline constexpr std::int64_t kPendingEntryMaxAgeMs = 120'000;
inline constexpr std::int64_t kFailedEntryMaxAgeMs = 300'000;

struct DocumentMemoryEntry {
  std::string status;            // "pending" (scan and refresh under way) or "failed" (last attempt)
  std::uint64_t updated_at = 0;  // Unix time in ms of the last change

  bool operator==(const DocumentMemoryEntry&) const = default;
};

// Window key -> entry; lives in the application state as long as the process ("lock" when poisoned).
using DocumentMemory = Guarded<std::map<std::string, DocumentMemoryEntry>>;

// A record (snapshot or scan) as the JSON value sent to the service, or {"available": false} when it
// cannot be written as one.
template <class Record>
json::Json json_or_unavailable(const Record& record) {
  try {
    return to_json(record);
  } catch (const std::exception&) {
    return json::Json{{"available", false}};
  }
}

// The clock's Unix time in ms; 0 before 1970.
std::uint64_t now_unix_ms(const Clock& clock);

// remove: the key's entry goes; otherwise it becomes {"failed", now}. A poisoned lock: nothing happens.
void set_document_memory_status(DocumentMemory& memory, const Clock& clock, const std::string& window_key,
                                bool remove);

// The whole-document scan of a target window (blocking, never fails).
using ScanCapture = std::function<DocumentScanSnapshot(std::optional<WindowHandle> target)>;
// capture_document_scan on that desktop.
ScanCapture scan_capture(DesktopAccess desktop, Clock& clock);

// What the task reaches of the application. The references point into the application state, which
// the task's owner keeps alive.
struct DocumentMemoryEnv {
  DocumentMemory& memory;
  Clock& clock;
  ScanCapture capture_scan;  // run on the blocking pool of `tasks`
  TaskRuntime& tasks;
};

// One task's inputs, from the prefetch that started it.
struct DocumentMemoryTask {
  std::optional<WindowHandle> target_window;
  backend::BackendClient client;  // the prefetch's copy
  std::string workflow_id;
  std::string window_key;
  json::Json raw_context;  // as sent with the complete call
};

// Lookup, de-duplication, scan and refresh, in that order; see the .cpp for each step.
void run_document_memory(const DocumentMemoryEnv& env, const DocumentMemoryTask& task);

}  // namespace vellorand::context_capture
