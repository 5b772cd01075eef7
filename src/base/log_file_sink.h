// The program's log file as a log sink: records appended, the file begun anew with the record that would
// take it past its limit (no kept copies), and opened so that the user may delete or rename it while the
// program runs (FILE_SHARE_DELETE on Windows, which the C runtime's opens never give); the next record
// then goes to a new file at the same path. Any thread (spdlog's sink lock).
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <mutex>

namespace vellorand::log {

class LogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Opens the file, created when missing; throws spdlog::spdlog_ex naming it when it cannot be opened.
  LogFileSink(std::filesystem::path path, std::size_t max_bytes);
  ~LogFileSink() override;
  LogFileSink(const LogFileSink&) = delete;
  LogFileSink& operator=(const LogFileSink&) = delete;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  bool open();
  void close();

  const std::filesystem::path path_;
  const std::size_t max_bytes_;
  std::FILE* file_ = nullptr;  // unbuffered; nullptr while it cannot be opened
  std::size_t size_ = 0;       // of the file, as far as this sink wrote it
};

}  // namespace vellorand::log
