#include "base/log.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>

#include <map>
#include <mutex>
#include <string>

#include "base/debug_text.h"
#include "base/env.h"

namespace vellorand::log {

namespace {

// Upper-case level names of the log layout ("WARN", not spdlog's "warning").
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    static constexpr std::string_view kNames[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "ERROR", "OFF"};
    const auto name = kNames[static_cast<int>(msg.level)];
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

// The message as one line of text: a record's line cannot be ended early or followed by a forged one, and
// no terminal code reaches the file or the console, whatever a record quotes of what came from outside
// (a request's path, a device's or a file's name, a service's reply). The program's own multi-line text
// (a panic's backtrace) is shown with "\n" as well: every line of the file is one record.
class MessageFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    const std::string text =
        debug_text::escaped_controls(std::string_view(msg.payload.data(), msg.payload.size()));
    dest.append(text.data(), text.data() + text.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<MessageFlag>(); }
};

struct Registry {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  // No outputs until start-up configures them: a record made before the log plug-in exists is lost.
  spdlog::level::level_enum level = level_from_env();
};

Registry& registry() {
  static Registry* instance = new Registry();  // never destroyed: threads may log during exit
  return *instance;
}

}  // namespace

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local);
  formatter->add_flag<LevelFlag>('*').add_flag<MessageFlag>('&').set_pattern(
      "[%Y-%m-%d][%H:%M:%S][%*][%n] %&");
  return formatter;
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.loggers.find(target);
  if (it != r.loggers.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(target), r.sink);
  logger->set_level(r.level);
  logger->flush_on(spdlog::level::trace);
  r.loggers.emplace(std::string(target), logger);
  return logger;
}

spdlog::level::level_enum level_from_text(std::optional<std::string_view> text) {
  if (!text) return spdlog::level::info;
  const std::string word = env::ascii_lower(env::trim_unicode(*text));
  if (word == "trace") return spdlog::level::trace;
  if (word == "debug") return spdlog::level::debug;
  if (word == "warn" || word == "warning") return spdlog::level::warn;
  if (word == "error") return spdlog::level::err;
  if (word == "off") return spdlog::level::off;
  return spdlog::level::info;
}

spdlog::level::level_enum level_from_env() {
  auto value = env::env_var("VELLORAND_LOG_LEVEL");
  return value ? level_from_text(*value) : spdlog::level::info;
}

void configure(spdlog::level::level_enum level, std::vector<spdlog::sink_ptr> sinks) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.level = level;
  for (auto& s : sinks) s->set_formatter(make_formatter());
  r.sink->set_sinks(std::move(sinks));
  for (auto& [name, logger] : r.loggers) logger->set_level(level);
}

spdlog::level::level_enum current_level() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.level;
}

std::string_view level_name(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return "TRACE";
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return "INFO";
    case spdlog::level::warn:
      return "WARN";
    case spdlog::level::err:
    case spdlog::level::critical:
      return "ERROR";
    default:
      return "OFF";
  }
}

}  // namespace vellorand::log
