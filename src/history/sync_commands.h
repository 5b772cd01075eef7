// The page's commands that manage the cloud copy of the history: the devices that sync with the
// account, the deletion of one cloud item, and the purge of the whole cloud copy. They have no mock
// answer: they reach the service even with the mock back-end on.
#pragma once

#include <optional>
#include <string>

#include "base/json_io.h"
#include "base/result.h"
#include "history/sync.h"

namespace vellorand::history {

// One device known to cloud sync, members in this order.
struct SyncDeviceInfo {
  std::string device_id;
  std::optional<std::string> device_label;
  std::optional<std::string> platform;
  std::optional<std::string> first_seen_at;
  std::optional<std::string> last_seen_at;
  std::optional<std::string> status;
};
json::OrderedJson to_json(const SyncDeviceInfo& device);

// Command `sync_list_devices`: GET /sync/devices; elements without a text `device_id` are skipped.
Result<json::OrderedJson> sync_list_devices(const SyncState& state);

// Command `sync_delete_cloud_item`: DELETE /sync/<trimmed id as one segment>. A blank id is refused
// before any request ("/sync/" alone could be read as the purge route). The reply's body is never
// read. The local history is left as it is until a later pull.
Result<json::OrderedJson> sync_delete_cloud_item(const SyncState& state, const std::string& item_id);

// Command `sync_purge_all`: DELETE /sync, then every local cloud row demoted and the purge time stored
// as the last pull. Replies {"deleted": n}.
Result<json::OrderedJson> sync_purge_all(const SyncState& state);

}  // namespace vellorand::history
