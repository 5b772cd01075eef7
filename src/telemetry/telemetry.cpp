#include "telemetry/telemetry.h"

#include <type_traits>

#include "base/env.h"
#include "base/native_file.h"
#include "base/utf8.h"
#include "runtime_paths/runtime_paths.h"

namespace vellorand::telemetry {

namespace fs = std::filesystem;

bool telemetry_enabled() {
  return env::env_switch("VELLORAND_TELEMETRY");
}

fs::path telemetry_file_path(const std::optional<fs::path>& log_dir) {
  if (env::env_nonblank("VELLORAND_TELEMETRY_PATH"))
    return utf8::to_path(*env::env_var("VELLORAND_TELEMETRY_PATH"));
  constexpr const char* kFileName = "vellorand-telemetry.jsonl";
  if (log_dir) return *log_dir / kFileName;
  return runtime_paths::current_storage_system().temp_folder / kFileName;
}

fs::path telemetry_file_path() {
  return telemetry_file_path(runtime_paths::runtime_log_dir());
}

TelemetryWriter::TelemetryWriter(PathSource path, Clock& clock) : path_(std::move(path)), clock_(clock) {}

TelemetryWriter::~TelemetryWriter() {
  if (file_ != nullptr) std::fclose(file_);
}

bool TelemetryWriter::open_locked() {
  if (file_ != nullptr) return true;
  // Append mode: every write lands at the end, also beside other writers of the same file. Shared for
  // deletion: the user may remove the file while the program runs.
  std::FILE* file = open_shared_append_file(path_());
  if (file == nullptr) return false;
  file_ = file;
  return true;
}

void TelemetryWriter::open_if_needed() {
  std::lock_guard lock(mutex_);
  open_locked();
}

bool TelemetryWriter::has_file() {
  std::lock_guard lock(mutex_);
  return file_ != nullptr;
}

void TelemetryWriter::write_event(std::string_view event, const json::OrderedJson& fields) {
  std::lock_guard lock(mutex_);
  if (!open_locked()) return;
  const auto since_epoch = clock_.system_now().time_since_epoch();
  const std::int64_t ts_ms =
      since_epoch.count() < 0 ? 0 : std::chrono::floor<std::chrono::milliseconds>(since_epoch).count();
  json::OrderedJson line = json::OrderedJson::object();
  line["event"] = std::string(event);
  line["fields"] = fields;
  line["ts_ms"] = ts_ms;
  // One unbuffered write per line, so lines from other processes appending to the file stay whole.
  const std::string text = json::to_text(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), file_);
}

Telemetry::Telemetry(TelemetryWriter::PathSource path, Clock& clock)
    : path_(path ? std::move(path) : [] { return telemetry_file_path(); }), clock_(clock) {}

TelemetryWriter* Telemetry::writer() {
  if (!telemetry_enabled()) return nullptr;
  std::lock_guard lock(mutex_);
  if (!writer_) writer_ = std::make_unique<TelemetryWriter>(path_, clock_);
  return writer_.get();
}

void Telemetry::start() {
  if (auto* file = writer()) file->open_if_needed();
}

// Telemetry never disturbs the dictation that reports to it: a failure loses the line. The fields are
// only converted when telemetry is on.
template <class Fields>
void Telemetry::record_fields(std::string_view event, const Fields& fields) {
  try {
    auto* file = writer();
    if (file == nullptr) return;
    if constexpr (std::is_same_v<Fields, json::OrderedJson>) {
      file->write_event(event, fields);
    } else {
      file->write_event(event, json::OrderedJson(fields));
    }
  } catch (const std::exception&) {
  }
}

void Telemetry::record(std::string_view event, const json::Json& fields) {
  record_fields(event, fields);
}

void Telemetry::record(std::string_view event, const json::OrderedJson& fields) {
  record_fields(event, fields);
}

}  // namespace vellorand::telemetry
