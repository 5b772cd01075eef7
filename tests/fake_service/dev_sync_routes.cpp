/*
 * Keeps a list of pushed JSON items and a table of the devices that sent requests, both in memory
 * behind one mutex. A push checks its input, then stores or replaces an item by id; the other
 * handlers list, delete or report. Each handler notes the calling device under the same lock as
 * its own work, once the input has passed its checks, so a refused push or list leaves no trace.
 * The data lives as long as the handlers that share it.
 */
#include "fake_service/dev_sync_routes.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/time_util.h"
#include "fake_service/request_parser.h"

namespace vellorand::fake_service {
namespace {

using nlohmann::json;

struct Device {
  // Stays empty until a request carries the matching header, and is then listed as null.
  std::optional<std::string> label;
  std::optional<std::string> platform;
  std::string first_seen_at;
  std::string last_seen_at;
};

// The cloud copy; one lock, held only while a handler reads or changes it.
struct SyncData {
  std::mutex mutex;
  std::vector<json> items;  // in the order they were first stored
  std::map<std::string, Device> devices;
};

Reply detail(std::string text, int status) {
  return Reply::json({{"detail", std::move(text)}}, status);
}

// Notes the device that sent the request; the caller holds the lock.
void touch_device(SyncData& data, const RecordedRequest& request, const std::string& now) {
  const auto id = request.header("x-device-id");
  if (!id || id->empty()) return;
  // try_emplace leaves a known device as it is, so first_seen_at keeps its first value while
  // last_seen_at moves on. A request without a label or platform header keeps the earlier one.
  auto [it, added] = data.devices.try_emplace(*id, Device{std::nullopt, std::nullopt, now, now});
  it->second.last_seen_at = now;
  if (auto label = request.header("x-device-label")) it->second.label = *label;
  if (auto platform = request.header("x-device-platform")) it->second.platform = *platform;
}

json optional_text(const std::optional<std::string>& value) {
  return value ? json(*value) : json();
}

}  // namespace

void install_dev_sync_routes(const AddRoute& add) {
  auto data = std::make_shared<SyncData>();
  add("POST", "/sync/push", [data](const RecordedRequest& request) {
    const auto body = request.json();
    if (!body || !body->is_object()) return detail("body must be a JSON object", 422);
    const auto id = body->find("id");
    if (id == body->end() || !id->is_string() || id->get<std::string>().empty())
      return detail("id is required", 422);
    const auto retention = body->find("retention_days");
    // An unsigned number rules out -1, 1.5 and "30". 0 passes and makes expires_at equal to
    // created_at.
    if (retention == body->end() || !retention->is_number_unsigned() || retention->get<std::uint64_t>() > 365)
      return detail("retention_days must be a whole number of days up to 365", 422);
    const auto now = std::chrono::system_clock::now();
    const std::string now_text = time_util::rfc3339_utc(now);
    json item = {
        {"id", *id},
        {"content", body->value("content", json::object())},
        {"metadata", body->value("metadata", json::object())},
        {"created_at", now_text},
        {"expires_at", time_util::rfc3339_utc(now + std::chrono::days(retention->get<std::uint64_t>()))},
        {"source_device_id", optional_text(request.header("x-device-id"))},
        {"has_audio_stored", false}};
    std::lock_guard lock(data->mutex);
    touch_device(*data, request, now_text);
    bool replaced = false;
    // Replacing in place keeps the item's position: after pushes of A, B and A again the list is
    // still A, B, though A has a new created_at. This also keeps ids unique, which the delete
    // route counts on.
    for (json& existing : data->items) {
      if (existing["id"] == *id) {
        existing = item;
        replaced = true;
      }
    }
    if (!replaced) data->items.push_back(item);
    return Reply::json({{"id", *id},
                        {"status", replaced ? "replaced" : "stored"},
                        {"expires_at", item["expires_at"]},
                        {"source_device_id", item["source_device_id"]},
                        {"has_audio_stored", false}});
  });
  add("GET", "/sync/list", [data](const RecordedRequest& request) {
    std::optional<std::chrono::system_clock::time_point> since;
    for (const auto& [key, value] : request.query_pairs) {
      if (key != "since_date") continue;
      // If the parameter is repeated, the last value counts, but one unreadable value refuses the
      // whole request.
      since = time_util::parse_rfc3339(value);
      if (!since) return detail("since_date must be an RFC 3339 time", 422);
    }
    std::lock_guard lock(data->mutex);
    touch_device(*data, request, time_util::rfc3339_utc(std::chrono::system_clock::now()));
    json out = json::array();
    for (const json& item : data->items) {
      // An item created exactly at `since` is left out too, so a client can pass the newest time
      // it has seen without getting that item again.
      if (since && time_util::parse_rfc3339(item["created_at"].get<std::string>()) <= since) continue;
      out.push_back(item);
    }
    return Reply::json(out);
  });
  add("GET", "/sync/devices", [data](const RecordedRequest& request) {
    std::lock_guard lock(data->mutex);
    touch_device(*data, request, time_util::rfc3339_utc(std::chrono::system_clock::now()));
    json out = json::array();
    // The map is sorted by key, so devices come in order of id, not of first sight.
    for (const auto& [id, device] : data->devices) {
      out.push_back({{"device_id", id},
                     {"device_label", optional_text(device.label)},
                     {"platform", optional_text(device.platform)},
                     {"first_seen_at", device.first_seen_at},
                     {"last_seen_at", device.last_seen_at},
                     {"status", "active"}});
    }
    return Reply::json(out);
  });
  add("DELETE", "/sync/*", [data](const RecordedRequest& request) {
    // Drops the six characters of "/sync/" before decoding: "/sync/a%20b" names the item "a b".
    const std::string id = percent_decode(std::string_view(request.path).substr(6), false);
    std::lock_guard lock(data->mutex);
    touch_device(*data, request, time_util::rfc3339_utc(std::chrono::system_clock::now()));
    for (auto it = data->items.begin(); it != data->items.end(); ++it) {
      if ((*it)["id"] == id) {
        // Erasing invalidates the iterator, so the handler must return at once. Ids are unique, so
        // there is no second match to look for.
        data->items.erase(it);
        return Reply::empty(204);
      }
    }
    return detail("sync item not found", 404);
  });
  add("DELETE", "/sync", [data](const RecordedRequest& request) {
    std::lock_guard lock(data->mutex);
    touch_device(*data, request, time_util::rfc3339_utc(std::chrono::system_clock::now()));
    // Read before clear(), which would make it 0. The devices stay known; only the items go.
    const std::size_t deleted = data->items.size();
    data->items.clear();
    return Reply::json({{"deleted", deleted}});
  });
}

}  // namespace vellorand::fake_service
