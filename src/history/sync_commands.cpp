/*
 * Carries out the page's requests on the cloud copy: listing devices, deleting one item and
 * purging everything. With the mock back-end on, each command answers locally; otherwise it copies
 * the client, sends one request and turns a failure into error text. Deletion and purge emit a
 * history update only once all their steps have succeeded, while listing emits none. Only the
 * purge also changes local state, demoting rows and storing a new last-pull time after the service
 * has confirmed.
 */
#include "history/sync_commands.h"

#include "backend/http_status.h"
#include "backend/service_call.h"
#include "base/env.h"
#include "base/log.h"
#include "base/utf8.h"

namespace vellorand::history {

using backend::HttpMethod;
using detail::member_text;

namespace {

bool is_success(std::uint16_t status) {
  return status >= 200 && status < 300;
}

// A 2xx reply succeeds whatever its body holds (a 204 has none); any other outcome is read and logged
// as perform_logged reads and logs it.
backend::RequestResult perform_ignoring_body(const backend::BackendClient& client,
                                             const backend::HttpRequest& request,
                                             std::string_view operation) {
  const backend::HttpOutcome outcome = client.http().perform(request);
  // The status alone decides here, before outcome.error is looked at, so a 2xx reply counts as
  // success even when an error accompanies the response.
  if (outcome.sent() && is_success(outcome.response->status)) return json::Json(nullptr);
  if (outcome.sent()) {
    // Only the length of the body is logged, not its text. It is measured after the lossy UTF-8
    // conversion, so it can differ from the number of bytes received.
    const std::size_t body_len = outcome.error ? 0 : utf8::lossy(outcome.response->body).size();
    log::get("app_lib::backend")
        ->error("Backend {} failed status={} body_len={}", operation,
                backend::status_with_reason(outcome.response->status), body_len);
  }
  // A request that was never sent arrives here without the log line above; a 2xx reply never gets
  // this far.
  return backend::handle_reply(outcome, backend::ReplyForm::standard);
}

// Whole numbers from 0 up; anything else counts as 0.
std::uint64_t deleted_count(const json::Json& reply) {
  if (!reply.is_object()) return 0;
  const auto it = reply.find("deleted");
  if (it == reply.end() || !it->is_number_integer()) return 0;
  // Read as unsigned first, because a count above the signed 64-bit maximum would not survive the
  // signed read below.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  const auto value = it->get<std::int64_t>();
  // Casting a negative number directly would turn -1 into 18446744073709551615. A reply of 3.0 has
  // already given 0 above, since it is not stored as an integer.
  return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

}  // namespace

json::OrderedJson to_json(const SyncDeviceInfo& device) {
  // The ordered object keeps members as they are inserted, so moving an assignment changes the
  // order in the output.
  json::OrderedJson out = json::OrderedJson::object();
  out["device_id"] = device.device_id;
  out["device_label"] = json::value_or_null<json::OrderedJson>(device.device_label);
  out["platform"] = json::value_or_null<json::OrderedJson>(device.platform);
  out["first_seen_at"] = json::value_or_null<json::OrderedJson>(device.first_seen_at);
  out["last_seen_at"] = json::value_or_null<json::OrderedJson>(device.last_seen_at);
  out["status"] = json::value_or_null<json::OrderedJson>(device.status);
  return out;
}

Result<json::OrderedJson> sync_list_devices(const SyncState& state) {
  if (state.mock_backend) return json::OrderedJson::array();
  auto client = backend::clone_backend_client(state.backend);
  if (!client.ok()) return Err{client.error()};
  const backend::RequestResult reply = backend::perform_logged(
      *client, backend::service_request(*client, HttpMethod::get, "/sync/devices"), "sync_devices");
  if (!reply.ok()) return Err{reply.failure().text()};
  // Iterating over a JSON object would visit its member values as if they were devices, and a null
  // would pass for an empty list, so both are refused.
  if (!reply.value().is_array()) {
    return Err{backend::backend_request_error("the sync devices reply is not a JSON array").text()};
  }
  json::OrderedJson devices = json::OrderedJson::array();
  for (const json::Json& element : reply.value()) {
    // An element that is not an object yields no id either and is skipped. A wrongly typed
    // optional member only counts as absent, and the device stays in the list.
    auto device_id = member_text(element, "device_id");
    if (!device_id) continue;
    devices.push_back(
        to_json(SyncDeviceInfo{*device_id, member_text(element, "device_label"),
                               member_text(element, "platform"), member_text(element, "first_seen_at"),
                               member_text(element, "last_seen_at"), member_text(element, "status")}));
  }
  return devices;
}

Result<json::OrderedJson> sync_delete_cloud_item(const SyncState& state, const std::string& item_id) {
  // This is a view into item_id, which outlives its use in the request below.
  const std::string_view id = env::trim_unicode(item_id);
  // Checked before the mock answer, so a blank id is an error in both modes.
  if (id.empty()) return Err{"itemId is required"};
  if (state.mock_backend) return json::OrderedJson(nullptr);
  auto client = backend::clone_backend_client(state.backend);
  if (!client.ok()) return Err{client.error()};
  const backend::RequestResult reply = perform_ignoring_body(
      *client,
      backend::service_request(*client, HttpMethod::del, "/sync/" + backend::encode_path_segment(id)),
      "sync_delete");
  if (!reply.ok()) return Err{reply.failure().text()};
  emit_history_updated(state.events, "sync_delete_cloud_item");
  return json::OrderedJson(nullptr);
}

Result<json::OrderedJson> sync_purge_all(const SyncState& state) {
  if (state.mock_backend) return json::OrderedJson{{"deleted", 0}};
  auto client = backend::clone_backend_client(state.backend);
  if (!client.ok()) return Err{client.error()};
  const backend::RequestResult reply = backend::perform_logged(
      *client, backend::service_request(*client, HttpMethod::del, "/sync"), "sync_purge_all");
  // Nothing local has changed up to this point, so a failed request leaves the rows and the
  // last-pull time as they were.
  if (!reply.ok()) return Err{reply.failure().text()};
  const std::uint64_t deleted = deleted_count(reply.value());
  // The cloud is empty now: no local row is in it any more.
  if (auto demoted = demote_unlisted_cloud_rows({}); !demoted.ok()) return Err{demoted.error()};
  // An error here or in the demotion is returned after the cloud copy is already gone, and without
  // an event. Running the command again is harmless to the local rows, because demotion matches
  // only those still marked "cloud".
  if (auto written = write_sync_last_pull_at(state.open_store, sync_time_now(state.clock)); !written.ok()) {
    return Err{written.error()};
  }
  // The event carries the same count as the reply, so a listener can learn it without being the
  // caller.
  emit_history_updated(state.events, "sync_purge_all", json::Json{{"deleted", deleted}});
  json::OrderedJson result = json::OrderedJson::object();
  result["deleted"] = deleted;
  return result;
}

}  // namespace vellorand::history
