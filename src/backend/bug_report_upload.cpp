#include "backend/bug_report_upload.h"

#include <filesystem>
#include <system_error>

#include "backend/multipart.h"
#include "backend/service_call.h"
#include "base/env.h"
#include "base/log.h"
#include "base/time_util.h"
#include "platform/text_encoding.h"

namespace vellorand::backend {
namespace {

constexpr std::string_view kFallbackFileName = "bug-report.zip";
constexpr std::string_view kMissingReportId = "Backend response missing report_id";

}  // namespace

json::OrderedJson to_json(const BugReportUploadResult& result) {
  json::OrderedJson out = json::OrderedJson::object();
  out["reportId"] = result.report_id;
  out["status"] = result.status;
  out["receivedAt"] =
      result.received_at ? json::OrderedJson(*result.received_at) : json::OrderedJson(nullptr);
  return out;
}

std::string bug_report_file_name(const std::string& zip_path) {
  const std::string name = std::filesystem::path(zip_path).filename().string();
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
  out.status = "received";
  if (const auto status = reply.find("status");
      status != reply.end() && status->is_string() && !env::is_blank(status->get_ref<const std::string&>())) {
    out.status = status->get<std::string>();
  }
  if (const auto at = reply.find("received_at"); at != reply.end() && at->is_string())
    out.received_at = at->get<std::string>();
  return out;
}

RequestResult upload_bug_report(const BackendClient& client, const std::string& zip_path,
                                const std::string& report_id, const std::optional<std::string>& title,
                                std::chrono::milliseconds timeout) {
  auto bytes = read_upload_file(zip_path);
  if (!bytes.ok()) return read_error_to_request_error(bytes.error());

  MultipartForm form;
  if (auto added = form.add_file("bundle_zip", bug_report_file_name(zip_path), "application/zip",
                                 std::move(bytes).value());
      !added.ok()) {
    return backend_request_error(added.error());
  }
  form.add_text("report_id", report_id);
  if (title) {
    const std::string_view trimmed = env::trim_unicode(*title);
    if (!trimmed.empty()) form.add_text("title", std::string(trimmed));
  }
  MultipartForm::Encoded encoded = form.encode();

  HttpRequest request = service_request(client, HttpMethod::post, "/bug-reports");
  request.headers.insert(request.headers.begin(), {"content-type", std::move(encoded.content_type)});
  request.body = std::move(encoded.body);
  request.timeout = timeout;
  return perform_logged(client, request, "upload_bug_report", ReplyForm::text_first);
}

Result<json::OrderedJson> backend_upload_bug_report(const ServiceCommandState& state,
                                                    const std::string& zip_path, const std::string& report_id,
                                                    const std::optional<std::string>& title, Clock& clock) {
  const auto command_log = log::get("app_lib::commands");
  if (command_log->should_log(spdlog::level::debug)) {
    std::error_code ignored;
    command_log->debug("backend_upload_bug_report requested report_id={} zip_exists={}", report_id,
                       std::filesystem::exists(zip_path, ignored));
  }
  if (env::is_blank(report_id)) return Err{"report_id is required"};
  if (env::is_blank(zip_path)) return Err{"zip_path is required"};
  if (state.mock_backend) {
    return to_json(BugReportUploadResult{report_id, "received", time_util::rfc3339_utc(clock.system_now())});
  }

  auto client = clone_backend_client(state.backend);
  if (!client.ok()) return Err{client.error()};
  RequestResult reply = upload_bug_report(*client, zip_path, report_id, title);
  if (!reply.ok()) return Err{reply.failure().text()};
  auto result = read_bug_report_reply(reply.value());
  if (!result.ok()) return Err{result.error()};
  return to_json(*result);
}

}  // namespace vellorand::backend
