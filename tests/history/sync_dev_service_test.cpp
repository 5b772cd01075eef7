// Cloud sync against the dev service's in-memory sync routes: what one device pushes, another pulls;
// the device list, a deletion and the purge act on the same cloud copy.
#include <gtest/gtest.h>

#include "fake_service/dev_service.h"
#include "history/sync.h"
#include "history/sync_commands.h"
#include "sync_fixture.h"

namespace vellorand::history::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

TEST_F(SyncTest, TheDevServiceKeepsWhatIsPushedForThePullDevicesDeleteAndPurge) {
  fake_service::install_dev_routes(service_);
  const auto time = *time_util::parse_rfc3339("2026-03-01T11:00:00Z");
  const std::int64_t pushed_row = row(std::nullopt, "local", "Bonjour");
  for (const std::string id : {"sid-1", "sid-2"}) {
    push_history_to_cloud(
        *backend_.lock().value(),
        SyncPush{.sync_id = id,
                 .content = build_sync_content("Bonjour " + id, std::nullopt, std::nullopt, std::nullopt),
                 .metadata = build_sync_metadata("r.ogg", 1.5, 3, "m", time),
                 .retention_days = 7,
                 .row_id = id == "sid-1" ? std::optional<std::int64_t>(pushed_row) : std::nullopt},
        state().events);
  }
  // The pushed row reads as the service stored it.
  const auto marked = raw_query(paths_.db_path,
                                "SELECT sync_id, sync_status, sync_source_device_id, sync_has_audio, "
                                "sync_expires_at IS NOT NULL FROM Transcriptions");
  EXPECT_EQ(marked, (Rows{{"sid-1", "cloud", "dev", "0", "1"}}));

  // The pull updates the pushed row and brings in the other item.
  const auto pulled = sync_pull(state());
  ASSERT_TRUE(pulled.ok()) << pulled.error();
  EXPECT_EQ(pulled.value(), json::Json(2));
  EXPECT_EQ(raw_query(paths_.db_path,
                      "SELECT sync_id, sync_status, transcribed_text, timestamp, profile_id "
                      "FROM Transcriptions ORDER BY id"),
            (Rows{{"sid-1", "cloud", "Bonjour sid-1", "2026-03-01 11:00:00", "NULL"},
                  {"sid-2", "cloud", "Bonjour sid-2", "2026-03-01 11:00:00", "3"}}));

  const auto devices = sync_list_devices(state());
  ASSERT_TRUE(devices.ok()) << devices.error();
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_EQ((*devices)[0]["device_id"], "dev");
  EXPECT_EQ((*devices)[0]["device_label"], "Desk");
  EXPECT_EQ((*devices)[0]["platform"], "windows");
  EXPECT_EQ((*devices)[0]["status"], "active");

  ASSERT_TRUE(sync_delete_cloud_item(state(), "sid-2").ok());
  const auto again = sync_delete_cloud_item(state(), "sid-2");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(json::Json::parse(again.error())["status"], 404);

  // The next full pull no longer finds sid-2: its row stays, as a local one.
  ASSERT_EQ(sync_pull(state()).value(), json::Json(1));
  EXPECT_EQ(sync_statuses(), (Rows{{"sid-1", "cloud"}, {"sid-2", "local"}}));

  const auto purged = sync_purge_all(state());
  ASSERT_TRUE(purged.ok()) << purged.error();
  EXPECT_EQ(json::to_text(*purged), R"({"deleted":1})");
  EXPECT_EQ(sync_statuses(), (Rows{{"sid-1", "local"}, {"sid-2", "local"}}));
  ASSERT_EQ(sync_pull(state()).value(), json::Json(0));
}

}  // namespace
}  // namespace vellorand::history::test
