// One application on a simulated desktop against the dev service: AppState with its real modules (audio
// from a development WAV file, insertion on the simulated desktop, history in a temporary folder, the
// settings store), window events recorded, and a hand-moved clock that the test drives.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/guarded.h"
#include "fake_service/dev_service.h"
#include "fake_service/fake_service.h"
#include "platform/sim/desktop.h"
#include "settings/store.h"
#include "state/app_state.h"
#include "support/recording_events.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vellorand::workflow_testing {

using vellorand::testing::RecordingEvents;

class RecordedExit final : public state::AppExit {
 public:
  void exit(int code) override { codes.push_back(code); }
  std::vector<int> codes;
};

// A held SpeechMike that records its LED writes and never reports a button.
class RecordedLed final : public speechmike::SpeechMikeDevice {
 public:
  std::optional<speechmike::Report> read_speechmike_report() override { return std::nullopt; }
  std::optional<speechmike::SpeechMikeError> write_speechmike_led(bool on) override {
    std::lock_guard lock(mutex);
    requests.push_back(on);
    return std::nullopt;
  }
  bool speechmike_hid_connected() const override { return true; }
  std::vector<bool> snapshot() {
    std::lock_guard lock(mutex);
    return requests;
  }
  std::mutex mutex;
  std::vector<bool> requests;
};

// Leaves `guarded` poisoned, as a panic inside its critical section does.
template <class T>
void poison(Guarded<T>& guarded) {
  try {
    auto guard = guarded.lock();
    throw std::runtime_error("panic while holding the lock");
  } catch (const std::runtime_error&) {
  }
}

// A mono 16-bit PCM WAV of `seconds` of a tone at `amplitude` (0..1).
std::string make_wav(double seconds, double amplitude, std::uint32_t rate = 16000);

// The clock every fixture shares. Never destroyed: detached watchdog threads may still sleep on it.
FakeClock& shared_clock();

struct History {
  std::string text;
  std::string status;
  std::string error;
  bool has_audio = false;
  std::optional<std::int64_t> profile_id;
  std::string sync_status;
};

class WorkflowFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs `work` on another thread while moving the clock in small steps until it returns.
  template <class F>
  auto drive(F&& work) -> decltype(work()) {
    auto future = std::async(std::launch::async, std::forward<F>(work));
    drive_until([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return future.get();
  }
  void drive_until(const std::function<bool()>& done);
  // Moves the clock without driving anything else (the recording's length).
  void record_for(std::chrono::milliseconds duration);

  Result<void> start_voice(std::uint64_t profile_id);
  Result<json::Json> finish_voice();

  void set_store(const std::string& key, json::Json value);
  std::vector<History> history_rows();
  std::string edit_text() { return desktop->text_of(app_window.edit); }
  std::size_t recordings_on_disk();
  std::size_t uploads();

  FakeClock& clock = shared_clock();
  vellorand::testing::TempDir dir;
  vellorand::testing::ScopedEnv env;
  fake_service::FakeService service;
  std::shared_ptr<platform::sim::SimDesktop> desktop;
  std::shared_ptr<settings::SettingsStore> store;
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  std::shared_ptr<RecordedExit> exit = std::make_shared<RecordedExit>();
  std::shared_ptr<RecordedLed> led = std::make_shared<RecordedLed>();
  // Destroyed after the application, before what its tasks reach: waits for the tasks still running.
  TaskRuntime tasks{TaskRuntime::default_sizes()};
  state::AppHandle app;
  struct AppWindow {
    platform::WindowHandle window = 0;
    platform::WindowHandle edit = 0;
  } app_window;

  // Options read by SetUp.
  bool mock_backend = false;
  bool mock_hardware = false;
  bool context_prefetch = false;  // the real prefetch hook, on the simulated desktop
  bool cloud_push = false;        // the real cloud push hook, to the dev service
  state::WorkflowHooks hooks;

 private:
  std::thread executor_;
  std::mutex threads_mutex_;
  std::vector<std::thread> restore_threads_;
  std::shared_ptr<std::atomic<int>> restores_running_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace vellorand::workflow_testing
