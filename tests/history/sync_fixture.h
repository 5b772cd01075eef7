// Shared set-up of the cloud sync tests: the history in a private folder, the fake service standing in
// for the sync endpoints, a client aimed at it behind its lock, a real settings store, a fixed clock and
// the window events the operations send.
#pragma once

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "backend/backend_client.h"
#include "backend/service_fixture.h"
#include "base/clock.h"
#include "base/guarded.h"
#include "base/time_util.h"
#include "fake_service/fake_service.h"
#include "history/sync.h"
#include "history_test_util.h"
#include "support/patience.h"
#include "support/store_file.h"

namespace vellorand::history::test {

using fake_service::Reply;

class SyncTest : public HistoryTest {
 protected:
  SyncTest()
      : clock_(false, *time_util::parse_rfc3339("2026-03-01T12:00:00.5Z")),
        backend_(aimed_client(service_.base_url()), "backend lock poisoned") {
    env_.set("VELLORAND_SYNC_USE_SINCE_DATE", std::nullopt);
  }

  static backend::BackendClient aimed_client(const std::string& base_url) {
    const std::chrono::milliseconds each = testing::kPatience;
    return backend::BackendClient::create(base_url, "k")
        .with_device("dev", "windows", "Desk")
        .with_session("sess", "1.2.3")
        .with_timeouts({each, each, each});
  }

  // The address of a port on which nothing listens.
  static std::string refused_url() {
    fake_service::FakeService gone;
    const std::string url = gone.base_url();
    gone.stop();
    return url;
  }

  SyncState state() {
    return {backend_, [this] { return store_.open(); }, clock_, &window_events_};
  }

  // A task failed while holding the client's lock.
  void poison_backend() {
    try {
      auto guard = backend_.lock();
      throw std::runtime_error("task failed while holding the backend lock");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(backend_.is_poisoned());
  }

  std::vector<json::Json> events() const { return history_updates(); }

  void put_setting(const std::string& key, json::Json value) {
    auto store = store_.open();
    ASSERT_TRUE(store.ok()) << store.error();
    ASSERT_TRUE(store.value()->commit({{key, std::move(value)}}).ok());
  }
  std::optional<json::Json> saved_setting(const std::string& key) const { return store_.saved(key); }

  // A row with the given sync columns; the other columns as a dictation writes them.
  std::int64_t row(const std::optional<std::string>& sync_id, const std::string& status,
                   const std::string& text = "local text") {
    NewHistoryRecord r = dictation(std::nullopt, "2026-02-01 10:00:00");
    r.transcribed_text = text;
    r.sync_id = sync_id;
    r.sync_status = status;
    return insert(r);
  }

  // Sync status of each row, by text of its sync id ("NULL" for none), in row order.
  std::vector<std::vector<std::string>> sync_statuses() const {
    return raw_query(paths_.db_path, "SELECT sync_id, sync_status FROM Transcriptions ORDER BY id");
  }

  fake_service::FakeService service_;
  FakeClock clock_;
  Guarded<backend::BackendClient> backend_;
  vellorand::testing::StoreFile store_;
};

}  // namespace vellorand::history::test
