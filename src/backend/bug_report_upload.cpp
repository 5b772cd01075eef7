/*
 * Sends a bug-report zip to the service and reads the answer. Both entry points share
 * send_bug_report: upload_bug_report opens the path it is given, while backend_upload_bug_report
 * checks its arguments, may answer from the mock, and takes the file through open_own_bundle.
 * There the bundle is opened before the client is copied, and read_bug_report_reply turns the
 * reply into the result that to_json writes. A refused bundle fails with a plain text, an
 * unreadable one with the same JSON form as a failed request.
 */
#include "backend/bug_report_upload.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "backend/multipart.h"
#include "backend/service_call.h"
#include "backend/upload_file.h"
#include "base/env.h"
#include "base/file_descriptor.h"
#include "base/log.h"
#include "base/native_file.h"
#include "base/time_util.h"
#include "base/utf8.h"
#include "platform/text_encoding.h"

namespace vellorand::backend {
namespace {

constexpr std::string_view kFallbackFileName = "bug-report.zip";
constexpr std::string_view kMissingReportId = "Backend response missing report_id";

bool is_lower_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// A bundle, opened by name inside the folder's own descriptor, never through a link. `refused` is set
// when the path is not a bundle of this program; otherwise a failure is the system's text.
Result<UploadFile> open_own_bundle(const std::string& zip_path, const std::filesystem::path& bundle_folder,
                                   bool& refused) {
  namespace fs = std::filesystem;
  // Starts as true so that each early return above the open counts as a refusal; it is cleared for
  // system errors and on success. Both kinds of failure arrive as Err, so the caller needs this
  // flag to tell them apart.
  refused = true;
  const fs::path path = utf8::to_path(zip_path);
  const std::string name = utf8::from_path(path.filename());
  if (!is_bug_report_bundle_name(name)) return Err{std::string(kNotABundle)};
  std::error_code ec;
  const fs::path parent = fs::absolute(path, ec).parent_path();
  const fs::path folder = fs::canonical(bundle_folder, ec);
  // The first ec belongs to bundle_folder and is read before the call for parent overwrites it.
  // Comparing canonical paths lets a relative path, or one that reaches the folder through a link,
  // still match. A folder that cannot be resolved is a refusal, not a system error.
  if (ec || fs::canonical(parent, ec) != folder || ec) return Err{std::string(kNotABundle)};

  // Not through a link, and not blocking: a FIFO under a bundle's name must not stall the command.
  const int opened = open_regular_file_in(folder, name);
  if (opened < 0) {
    // ELOOP is the system's answer when a link may not be followed, hence a refusal; other errors,
    // such as a missing file, keep their own text. errno has to be read before another call can
    // change it.
    if (errno == ELOOP) return Err{std::string(kNotABundle)};
    refused = false;
    return Err{errno_text(errno)};
  }
  const auto file = std::make_shared<const FileDescriptor>(opened);
  // Type and link count are asked of the open descriptor, not of the path, so they describe the
  // very file that is sent even if the name is replaced meanwhile.
  const auto status = file_status(file->get());
  if (!status) {
    refused = false;
    return Err{errno_text(errno)};
  }
  // A hard link under a bundle's name is another file's second name, not a bundle this program wrote.
  if (!status->regular || status->links > 1) return Err{std::string(kNotABundle)};
  refused = false;
  return upload_file_from(file);
}

// The bundle goes out as it is read from disk, never whole in memory.
RequestResult send_bug_report(const BackendClient& client, const std::string& file_name, UploadFile bundle,
                              const std::string& report_id, const std::optional<std::string>& title,
                              std::chrono::milliseconds timeout) {
  MultipartForm form;
  if (auto added = form.add_file_stream("bundle_zip", file_name, "application/zip", std::move(bundle));
      !added.ok()) {
    return backend_request_error(added.error());
  }
  form.add_text("report_id", report_id);
  // A blank title is left out of the form instead of being sent empty.
  if (title) {
    const std::string_view trimmed = env::trim_unicode(*title);
    if (!trimmed.empty()) form.add_text("title", std::string(trimmed));
  }
  MultipartForm::Streamed encoded = form.encode_stream();

  HttpRequest request = service_request(client, HttpMethod::post, "/bug-reports");
  // A multipart content type names the boundary that separates the parts, so it must come from the
  // same encode_stream call as the body.
  request.headers.insert(request.headers.begin(), {"content-type", std::move(encoded.content_type)});
  request.body_stream = std::move(encoded.body);
  request.timeout = timeout;
  return perform_logged(client, request, "upload_bug_report", ReplyForm::text_first);
}

}  // namespace

json::OrderedJson to_json(const BugReportUploadResult& result) {
  // The ordered type keeps the members as assigned here: reportId, status, receivedAt. The last is
  // written as null when absent.
  json::OrderedJson out = json::OrderedJson::object();
  out["reportId"] = result.report_id;
  out["status"] = result.status;
  out["receivedAt"] =
      result.received_at ? json::OrderedJson(*result.received_at) : json::OrderedJson(nullptr);
  return out;
}

std::string bug_report_file_name(const std::string& zip_path) {
  // Only the last path component is used: "/tmp/a/x.zip" gives "x.zip", while a path ending in "/"
  // has an empty file name and gets the fallback.
  const std::string name = utf8::from_path(utf8::to_path(zip_path).filename());
  if (name.empty() || name == "." || name == ".." || !platform::is_valid_utf8(name))
    return std::string(kFallbackFileName);
  return name;
}

Result<BugReportUploadResult> read_bug_report_reply(const json::Json& reply) {
  if (!reply.is_object()) return Err{std::string(kMissingReportId)};
  const auto id = reply.find("report_id");
  if (id == reply.end() || !id->is_string() || env::is_blank(id->get_ref<const std::string&>()))
    return Err{std::string(kMissingReportId)};
  BugReportUploadResult out;
  out.report_id = id->get<std::string>();
  // Only report_id is required. {"report_id":"r1","status":" "} gives "r1" and "received" with no
  // time, and a received_at that is not a string is dropped without an error.
  out.status = "received";
  if (const auto status = reply.find("status");
      status != reply.end() && status->is_string() && !env::is_blank(status->get_ref<const std::string&>())) {
    out.status = status->get<std::string>();
  }
  if (const auto at = reply.find("received_at"); at != reply.end() && at->is_string())
    out.received_at = at->get<std::string>();
  return out;
}

bool is_bug_report_bundle_name(std::string_view name) {
  constexpr std::string_view kExtension = ".zip";
  constexpr std::size_t kUuidLength = 36;
  // The exact length is tested first, so the substring is 36 characters long and the fixed indexes
  // below stay in range.
  if (name.size() != kBugReportBundlePrefix.size() + kUuidLength + kExtension.size() ||
      !name.starts_with(kBugReportBundlePrefix) || !name.ends_with(kExtension)) {
    return false;
  }
  const std::string_view uuid = name.substr(kBugReportBundlePrefix.size(), kUuidLength);
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 13, 18 and 23. Upper-case digits
    // are refused.
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? uuid[i] != '-' : !is_lower_hex(uuid[i])) return false;
  }
  // Version 4, RFC 4122 variant.
  return uuid[14] == '4' && std::string_view("89ab").find(uuid[19]) != std::string_view::npos;
}

RequestResult upload_bug_report(const BackendClient& client, const std::string& zip_path,
                                const std::string& report_id, const std::optional<std::string>& title,
                                std::chrono::milliseconds timeout) {
  auto bundle = open_upload_file(zip_path);
  // When the file cannot be opened, nothing is sent, yet the caller gets the same kind of failure
  // as for a request.
  if (!bundle.ok()) return read_error_to_request_error(bundle.error());
  return send_bug_report(client, bug_report_file_name(zip_path), std::move(bundle).value(), report_id, title,
                         timeout);
}

Result<json::OrderedJson> backend_upload_bug_report(const ServiceCommandState& state,
                                                    const std::string& zip_path, const std::string& report_id,
                                                    const std::optional<std::string>& title,
                                                    const std::filesystem::path& bundle_folder,
                                                    Clock& clock) {
  const auto command_log = log::get("app_lib::commands");
  // The existence test touches the disk, so it runs only when the debug line will be written; the
  // error_code overload keeps a failed test from throwing.
  if (command_log->should_log(spdlog::level::debug)) {
    std::error_code ignored;
    command_log->debug("backend_upload_bug_report requested report_id={} zip_exists={}", report_id,
                       std::filesystem::exists(zip_path, ignored));
  }
  // Both checks come before the mock branch, so blank arguments fail there too. The mock answer
  // repeats the given report_id and takes its time from the clock passed in.
  if (env::is_blank(report_id)) return Err{"report_id is required"};
  if (env::is_blank(zip_path)) return Err{"zip_path is required"};
  if (state.mock_backend) {
    return to_json(BugReportUploadResult{report_id, "received", time_util::rfc3339_utc(clock.system_now())});
  }

  bool refused = false;
  auto bundle = open_own_bundle(zip_path, bundle_folder, refused);
  // Only a refusal ends here. A system error stays in bundle until the client has been copied, so
  // a failure to get the client is reported ahead of it.
  if (refused) return Err{bundle.error()};

  auto client = clone_backend_client(state.backend);
  if (!client.ok()) return Err{client.error()};
  // A bundle that could not be opened becomes a failed reply, so both cases leave through the one
  // check below.
  RequestResult reply =
      bundle.ok() ? send_bug_report(*client, bug_report_file_name(zip_path), std::move(bundle).value(),
                                    report_id, title, kBugReportUploadTimeout)
                  : read_error_to_request_error(bundle.error());
  if (!reply.ok()) return Err{reply.failure().text()};
  auto result = read_bug_report_reply(reply.value());
  if (!result.ok()) return Err{result.error()};
  return to_json(*result);
}

}  // namespace vellorand::backend
