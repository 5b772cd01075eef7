// The log facade: one spdlog logger per target ("app_lib", "app_lib::backend", ...), all writing to
// the same sinks with one level. Start-up decides the sinks; until then records go nowhere.
#pragma once

#include <spdlog/spdlog.h>

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace vellorand::log {

// The logger for a target; created on first use, shared afterwards. Safe from any thread.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// The maximum level from VELLORAND_LOG_LEVEL: trace, debug, warn/warning, error, off; anything else info.
spdlog::level::level_enum level_from_env();
// Same mapping for a given text (none = unset).
spdlog::level::level_enum level_from_text(std::optional<std::string_view> text);

// Replaces the outputs and the level of every logger, present and future.
void configure(spdlog::level::level_enum level, std::vector<spdlog::sink_ptr> sinks);
spdlog::level::level_enum current_level();

// The line layout "[2026-03-01][09:05:07][WARN][app_lib] message", local time, the message with its
// control characters escaped (debug_text::escaped_controls): one line per record.
std::unique_ptr<spdlog::formatter> make_formatter();

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR", "OFF".
std::string_view level_name(spdlog::level::level_enum level);

}  // namespace vellorand::log
