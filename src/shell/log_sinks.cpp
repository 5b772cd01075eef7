/*
 * Collects the log outputs in a list first and installs them in one call, so a log file that fails
 * to open costs only the file output.
 */
#include "shell/log_sinks.h"

#include <spdlog/sinks/stdout_sinks.h>

#include <system_error>
#include <vector>

#include "base/log_file_sink.h"
#include "base/utf8.h"

namespace vellorand::shell {

namespace fs = std::filesystem;

Result<fs::path> configure_sinks(const SinkOptions& options) {
  const fs::path folder = options.log_dir.value_or(options.default_log_dir);
  const fs::path file = folder / (options.product_name + ".log");
  std::vector<spdlog::sink_ptr> sinks;
  std::optional<std::string> failure;
  // A failure is kept rather than returned here, because the remaining outputs must still be
  // installed before the caller hears of it.
  try {
    std::error_code ec;
    fs::create_directories(folder, ec);
    sinks.push_back(std::make_shared<log::LogFileSink>(file, options.max_file_bytes));
  } catch (const std::exception& e) {
    failure = "Failed to open the log file " + utf8::from_path(file) + ": " + e.what();
  }
  if (options.to_stdout) sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  log::configure(options.level, std::move(sinks));
  if (failure) return Err{*failure};
  return file;
}

fs::path default_log_dir(platform::PlatformFolders& folders, std::string_view identifier) {
  // The state folder comes first, the temporary one only when there is none.
  auto base = folders.state_home();
  if (!base) base = folders.temp_dir();
  return *base / identifier / "logs";
}

}  // namespace vellorand::shell
