// The start-up self-test: one recording cycle (or one probe) driven by environment variables, its
// outcome written as one line into a file, then the application exits with code 0.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "state/app_state.h"

namespace vellorand::dictation {

// VELLORAND_SELF_TEST, trimmed and lower-cased, is "1", "true" or "yes".
bool self_test_requested();
// VELLORAND_SELF_TEST_MODE when it is one of the five modes, else "voice".
std::string read_self_test_mode();
// VELLORAND_SELF_TEST_RECORD_MS (trimmed unsigned decimal), else 800 ms.
std::chrono::milliseconds read_self_test_record_time();
// The result file: VELLORAND_SELF_TEST_OUT untouched, else "vellorand-selftest.txt" in the temporary folder.
std::filesystem::path self_test_output_path(const std::optional<std::string>& out);

// The result line of one run (no file, no exit).
std::string self_test_line(const state::AppHandle& app);

// The task set-up spawns: the line written to the file (a write failure is ignored), then exit 0.
void run_self_test(const state::AppHandle& app, const std::optional<std::string>& out);

}  // namespace vellorand::dictation
