// Upload of a bug-report bundle (a zip file on disk) with its report id and an optional title.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "backend/backend_client.h"
#include "backend/command_frame.h"
#include "backend/request.h"
#include "base/clock.h"
#include "base/json_io.h"
#include "base/result.h"

namespace vellorand::backend {

inline constexpr std::chrono::seconds kBugReportUploadTimeout{120};

// The program's bundles are "vellorand-bug-report-<uuid v4>.zip" in the per-user temporary folder.
inline constexpr std::string_view kBugReportBundlePrefix = "vellorand-bug-report-";
inline constexpr std::string_view kNotABundle = "zip_path is not a bug-report bundle made by this program";

// "vellorand-bug-report-" + a lower-case hyphenated version 4 UUID + ".zip".
bool is_bug_report_bundle_name(std::string_view name);

// `BackendBugReportUploadResult`.
struct BugReportUploadResult {
  std::string report_id;
  std::string status;                      // the service's, or "received"
  std::optional<std::string> received_at;  // as the service wrote it
};
// {"reportId", "status", "receivedAt"} in this order, an absent time as null.
json::OrderedJson to_json(const BugReportUploadResult& result);

// The file part's name: the last component of `zip_path`, or "bug-report.zip" when there is none
// ("", ".", ".." or a trailing separator) or it is not valid UTF-8.
std::string bug_report_file_name(const std::string& zip_path);

// What the service's 2xx reply gives: `report_id` required (a non-blank string, kept as sent),
// `status` a non-blank string or "received", `received_at` a string or none. Otherwise the plain
// error "Backend response missing report_id".
Result<BugReportUploadResult> read_bug_report_reply(const json::Json& reply);

// POST /bug-reports with the multipart form `bundle_zip` (the whole file read as it is sent,
// "application/zip"), `report_id` (as given), `title` (trimmed; only when not blank), the default headers,
// the given time-out, read text-first; a reply outside 2xx logs "Backend upload_bug_report failed status=…".
// A file that cannot be read fails before anything is sent.
RequestResult upload_bug_report(const BackendClient& client, const std::string& zip_path,
                                const std::string& report_id, const std::optional<std::string>& title,
                                std::chrono::milliseconds timeout = kBugReportUploadTimeout);

// `backend_upload_bug_report` (`zipPath`, `reportId`, `title`): blank report id, then blank path,
// are refused before the mock test; the mock back-end answers the report id with "received" and the
// current time from `clock` (the file is not read). Then only a bundle this program made is sent: a
// regular file with a bundle name and no other name (one link) directly in `bundle_folder` (compared
// canonically), opened without following a symbolic link; anything else is refused with kNotABundle before
// the lock, and nothing is read or sent. A bundle that is missing or unreadable is the upload's request
// error. Then the lock, the upload and the reply read as `read_bug_report_reply`.
Result<json::OrderedJson> backend_upload_bug_report(const ServiceCommandState& state,
                                                    const std::string& zip_path, const std::string& report_id,
                                                    const std::optional<std::string>& title,
                                                    const std::filesystem::path& bundle_folder,
                                                    Clock& clock = system_clock());

}  // namespace vellorand::backend
