// A started application for command tests: the program's dispatcher (the contract test's registry) over a
// headless shell with both windows, set-up's AppState with its client aimed at the fake service, and the
// scriptable pieces the settings, window and system commands reach: the opener, the Run value and the
// process facts.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_service/fake_service.h"
#include "platform/sim/opener.h"
#include "startup/setup.h"
#include "support/call.h"
#include "support/command_registry.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vellorand::testing {

// The Run value with what it was asked recorded and its answers scripted.
class ScriptedRunValue final : public platform::RunValue {
 public:
  bool exists(std::string_view) override { return present; }
  platform::OsStatus set(std::string_view name, std::string_view program,
                         const std::vector<std::string>& arguments) override {
    if (set_error) return *set_error;
    written = {std::string(name), std::string(program), arguments};
    present = true;
    return {};
  }
  platform::OsStatus remove(std::string_view) override {
    ++removals;
    if (remove_error) return *remove_error;
    present = false;
    return {};
  }

  struct Written {
    std::string name, program;
    std::vector<std::string> arguments;
    bool operator==(const Written&) const = default;
  };
  bool present = false;
  std::optional<Written> written;
  std::optional<platform::OsError> set_error, remove_error;
  int removals = 0;
};

class AppCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("VELLORAND_MOCK_HARDWARE", "1");
    env_.set("VELLORAND_MOCK_BACKEND", std::nullopt);
    env_.set("VELLORAND_SELF_TEST", std::nullopt);
    env_.set("VELLORAND_API_KEY", std::nullopt);
    env_.set("VELLORAND_DEFAULT_CLIENT_KEY", std::nullopt);
    env_.set("VELLORAND_DEFAULT_BACKEND_URL", std::nullopt);
    env_.set("VELLORAND_BACKEND_URL", std::nullopt);
    env_.set("VELLORAND_HISTORY_DISABLE", std::nullopt);
    registry_ = std::make_unique<CommandRegistry>([this](commands::CommandEnvironment& e) {
      e.platform.opener = opener_;
      e.platform.run_value = run_value_;
      e.platform.credentials = platform::make_memory_credential_store();
      e.process_args = [this] { return args_; };
      e.identity = [this] { return identity_; };
      e.executable_path = [] { return Result<std::string>(std::string("/opt/Vellorand/vellorand")); };
    });
    env_.set("VELLORAND_HISTORY_DB_PATH", *paths().history_db_path);
    shell().create_windows();
    // Set-up builds the client from the stored configuration: aim it at the fake service.
    registry_->folder().write("config/vellorand-store.json",
                              json::Json{{"backend_url", service_.base_url()}}.dump());
    startup::SetupContext context;
    context.inputs.paths = paths();
    context.inputs.args = {"vellorand"};
    context.stores = registry_->environment().stores;
    context.platform = registry_->environment().platform;
    context.tasks = &registry_->tasks();
    auto set_up = startup::setup_app(shell(), context);
    ASSERT_TRUE(set_up.ok()) << set_up.error();
    main_events_ = shell().hub().subscribe("main");
  }

  shell::HeadlessShell& shell() { return registry_->shell(); }
  const runtime_paths::RuntimeStoragePaths& paths() const { return registry_->environment().paths; }

  Answer call(std::string command, json::Json args = json::Json::object()) {
    return testing::call(shell(), std::move(command), std::move(args));
  }
  // The store file as saved.
  json::Json stored() const { return json::parse_strict(TempDir::read(paths().store_path)); }
  // The events the main window received since the last look.
  std::vector<shell::EventMessage> events() {
    std::vector<shell::EventMessage> seen;
    while (auto next = main_events_->next(std::chrono::milliseconds(0))) {
      if (next->event != "recording_state") seen.push_back(std::move(*next));
    }
    return seen;
  }

  ScopedEnv env_;
  fake_service::FakeService service_;
  std::shared_ptr<platform::sim::SimOpener> opener_ = std::make_shared<platform::sim::SimOpener>();
  std::shared_ptr<ScriptedRunValue> run_value_ = std::make_shared<ScriptedRunValue>();
  std::vector<std::string> args_ = {"vellorand"};
  runtime_paths::DevIdentity identity_;
  std::unique_ptr<CommandRegistry> registry_;
  std::shared_ptr<shell::EventHub::Subscription> main_events_;
};

}  // namespace vellorand::testing
