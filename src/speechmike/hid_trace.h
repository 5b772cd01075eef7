// The optional HID trace: while `VELLORAND_HID_TRACE` is on, diagnostic lines about HID enumeration,
// selection and reports are appended to "vellorand-hid.log" in the log folder. The file is opened at
// every line, never through a symbolic link, readable by the user only; any file failure is ignored.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vellorand::speechmike {

inline constexpr std::string_view kHidTraceFileName = "vellorand-hid.log";

// `VELLORAND_HID_TRACE`, read at every use (switch rule).
bool hid_trace_enabled();

// The folder of the trace file; set-up sets the log folder. Without one, no trace file is written.
void set_hid_trace_folder(std::optional<std::filesystem::path> folder);
std::optional<std::filesystem::path> hid_trace_path();

// Appends the line and a line feed, whether or not the trace is on (callers check). Any thread.
void append_hid_trace(std::string_view line);

}  // namespace vellorand::speechmike
