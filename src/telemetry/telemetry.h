// Diagnostic telemetry: one JSON line per dictation event in a local file, written only while
// VELLORAND_TELEMETRY is on. Every failure is silent and loses only that line.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/clock.h"
#include "base/json_io.h"

namespace vellorand::telemetry {

// VELLORAND_TELEMETRY, read on every call.
bool telemetry_enabled();

// VELLORAND_TELEMETRY_PATH when set and not blank (used untrimmed), else "vellorand-telemetry.jsonl"
// in the log folder of the runtime storage paths, else in the per-user temporary folder.
std::filesystem::path telemetry_file_path();
// The same with the log folder given.
std::filesystem::path telemetry_file_path(const std::optional<std::filesystem::path>& log_dir);

// A lock around an optional open file. The file is opened for appending on first need and then kept
// until the writer goes; a failed open is tried again at the next event.
class TelemetryWriter {
 public:
  using PathSource = std::function<std::filesystem::path()>;

  explicit TelemetryWriter(PathSource path, Clock& clock = system_clock());
  ~TelemetryWriter();
  TelemetryWriter(const TelemetryWriter&) = delete;
  TelemetryWriter& operator=(const TelemetryWriter&) = delete;

  // Opens the file when none is open yet; a failure leaves the writer without a file.
  void open_if_needed();
  // Appends {"event", "fields", "ts_ms"} as one line, handed to the system before returning.
  void write_event(std::string_view event, const json::OrderedJson& fields);
  bool has_file();

 private:
  bool open_locked();

  PathSource path_;
  Clock& clock_;
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
};

// The program's telemetry, handed to the workflows through the application state: it writes an event
// line only while telemetry is on (read at every event), to the file `path` names, through a writer made
// on the first event while on and kept from then on.
class Telemetry {
 public:
  // The default file is telemetry_file_path().
  explicit Telemetry(TelemetryWriter::PathSource path = {}, Clock& clock = system_clock());
  Telemetry(const Telemetry&) = delete;
  Telemetry& operator=(const Telemetry&) = delete;

  // Start-up: makes the file exist from the start when telemetry is on.
  void start();
  // Writes one event line when telemetry is on; never fails.
  void record(std::string_view event, const json::Json& fields);
  // Fields whose objects keep the order they were built in (records written in field order).
  void record(std::string_view event, const json::OrderedJson& fields);
  // The writer, made on the first call while telemetry is on; null while it is not.
  TelemetryWriter* writer();

 private:
  template <class Fields>
  void record_fields(std::string_view event, const Fields& fields);

  TelemetryWriter::PathSource path_;
  Clock& clock_;
  std::mutex mutex_;  // guards writer_'s creation
  std::unique_ptr<TelemetryWriter> writer_;
};

}  // namespace vellorand::telemetry
