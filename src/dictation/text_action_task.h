// The text action: the selection of the foreground application copied with Ctrl+C, rewritten by the
// service under the text-action profile and pasted back over the still-selected text.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_io.h"
#include "base/result.h"
#include "state/app_state.h"

namespace vellorand::dictation {

inline constexpr std::string_view kTextActionStateEvent = "text_action_state";
inline constexpr std::string_view kTextActionResultEvent = "text_action_result";
inline constexpr std::string_view kNoSelectedText = "No selected text detected.";
inline constexpr std::string_view kSelectionNotCopied =
    "The selection was not copied: the application did not answer Ctrl+C.";
// How long a copy still being made after the copy delay is waited for.
inline constexpr std::chrono::milliseconds kLateCopyWait{2000};
// How long the keys of the shortcut that started the action are waited for to be let go before Ctrl+C.
inline constexpr std::chrono::milliseconds kShortcutReleaseWait{1500};

// The task; the mock text stands in for the selection with mock hardware.
Result<void> run_text_action(const state::AppHandle& app, const std::optional<std::string>& mock_text);

// Command `trigger_text_action` {mockText}: null or the task's error.
Result<json::Json> trigger_text_action(const state::AppHandle& app,
                                       const std::optional<std::string>& mock_text);

// The answer's output: the first JSON string of `output_text`, `text`, `result`, `data.output_text`.
std::optional<std::string> text_action_output(const json::Json& answer);

}  // namespace vellorand::dictation
