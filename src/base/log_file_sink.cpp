#include "base/log_file_sink.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/native_file.h"
#include "base/utf8.h"

namespace vellorand::log {

LogFileSink::LogFileSink(std::filesystem::path path, std::size_t max_bytes)
    : path_(std::move(path)), max_bytes_(max_bytes) {
  if (!open())
    throw spdlog::spdlog_ex("Failed opening file " + utf8::from_path(path_) + " for writing", errno);
}

LogFileSink::~LogFileSink() {
  close();
}

bool LogFileSink::open() {
  file_ = open_shared_append_file(path_);
  if (file_ == nullptr) return false;
  std::error_code ec;
  const auto size = std::filesystem::file_size(path_, ec);
  size_ = ec ? 0 : static_cast<std::size_t>(size);
  return true;
}

void LogFileSink::close() {
  if (file_ != nullptr) std::fclose(std::exchange(file_, nullptr));
}

void LogFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  // Deleted or renamed by the user: closed (which ends a deletion Windows held for this handle), and a
  // new file begun at the path.
  if (file_ != nullptr && !path_names_open_file(path_, file_)) close();
  // A record that finds no file is lost, never the program's run.
  if (file_ == nullptr && !open()) return;
  if (size_ > 0 && size_ + formatted.size() > max_bytes_) {
    close();
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    if (!open()) return;
  }
  size_ += std::fwrite(formatted.data(), 1, formatted.size(), file_);
}

void LogFileSink::flush_() {
  if (file_ != nullptr) std::fflush(file_);
}

}  // namespace vellorand::log
