#include "startup/startup_shell.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <future>

#include "platform/package_identity.h"
#include "support/patience.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vellorand::startup {
namespace {

class FoldersIn final : public platform::PlatformFolders {
 public:
  explicit FoldersIn(std::filesystem::path root) : root_(std::move(root)) {}
  std::optional<std::filesystem::path> local_app_data() override { return root_ / "local"; }
  std::optional<std::filesystem::path> roaming_app_data() override { return root_ / "roaming"; }
  std::optional<std::filesystem::path> state_home() override { return root_ / "state"; }
  std::filesystem::path temp_dir() override { return root_ / "tmp"; }

 private:
  std::filesystem::path root_;
};

class ProgramStartupShellTest : public ::testing::Test {
 protected:
  ProgramStartupShellTest() : env("VELLORAND_LOG_LEVEL", "warn") {
    std::filesystem::create_directories(root / "run");
    std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
    services.folders = std::make_shared<FoldersIn>(root.path());
    services.package = std::make_shared<platform::NoPackageIdentity>();
    services.stores = std::make_shared<settings::StorePlugin>();
    prepared.config = {"com.vellorand.desktop", "Vellorand"};
    prepared.inputs.identifier = "com.vellorand.desktop";
    prepared.inputs.paths.store_path = root / "config" / "vellorand-store.json";
    prepared.inputs.paths.log_dir = root / "logs";
  }
  ~ProgramStartupShellTest() override {
    log::configure(log::level_from_env(), {std::make_shared<spdlog::sinks::stderr_sink_mt>()});
  }

  shell::HeadlessShellOptions options() {
    shell::HeadlessShellOptions o;
    o.runtime_dir = root / "run";
    return o;
  }

  testing::TempDir root;
  testing::ScopedEnv env;
  Services services;
  PreparedProcess prepared;
  TaskRuntime tasks{TaskRuntime::default_sizes()};
};

TEST_F(ProgramStartupShellTest, StartUpAssemblesThePlugInsInOrderThenRunsTheSetUpStep) {
  std::optional<SetupInputs> seen;
  bool windows_exist = false;
  std::promise<std::optional<json::OrderedJson>> answered;
  auto answer = answered.get_future();
  ProgramStartupShell* self = nullptr;
  ProgramStartupShell startup(
      options(), services.folders,
      [&](shell::Shell& s, commands::Dispatcher& d, const SetupInputs& inputs) -> Result<void> {
        seen = inputs;
        windows_exist = s.has_window("main") && s.has_window("badge");
        // Page calls reach the dispatcher.
        EXPECT_TRUE(d.register_command("get_speechmike_status",
                                       [](const commands::CommandContext&, const commands::CommandArgs&)
                                           -> commands::CommandResult { return json::OrderedJson(true); })
                        .ok());
        shell::Invocation call;
        call.command = "get_speechmike_status";
        call.window = "badge";
        call.reply = shell::Reply([&answered](bool ok, json::OrderedJson value) {
          answered.set_value(ok ? std::optional(std::move(value)) : std::nullopt);
        });
        self->shell().route(std::move(call));
        // The window-event handler writes the store start-up resolved.
        EXPECT_TRUE(s.set_position("badge", {-1700, 12}).ok());
        s.exit(0);
        return {};
      },
      tasks);
  self = &startup;
  assemble_shell(startup, prepared, services);
  auto code = startup.run();
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(code.value(), 0);
  // Answered from the synchronous commands' own thread.
  ASSERT_EQ(answer.wait_for(testing::kPatience), std::future_status::ready);
  EXPECT_EQ(answer.get(), json::OrderedJson(true));

  EXPECT_EQ(startup.shell().plugin_names(),
            (std::vector<std::string>{"single-instance", "store", "updater", "process", "dialog",
                                      "notification", "window-state", "log"}));
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->paths.store_path, prepared.inputs.paths.store_path);
  EXPECT_TRUE(windows_exist);

  auto store = json::parse_strict(testing::TempDir::read(prepared.inputs.paths.store_path));
  EXPECT_EQ(store.at("badge_position_x"), -1700);
  EXPECT_EQ(store.at("badge_position_y"), 12);
  // The window state went to the shell's folder for the identifier, without the badge.
  auto state = shell::load_window_state(root / "roaming" / "com.vellorand.desktop" / ".window-state.json");
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_EQ(state.value().count("main"), 1u);
  EXPECT_EQ(state.value().count("badge"), 0u);
  EXPECT_TRUE(std::filesystem::exists(root / "logs" / "Vellorand.log"));
}

TEST_F(ProgramStartupShellTest, AnUnwritableLogFolderIsNotReported) {
  (void)root.write("logs", "a file where the log folder should be");
  ProgramStartupShell startup(
      options(), services.folders,
      [](shell::Shell& s, commands::Dispatcher&, const SetupInputs&) -> Result<void> {
        log::get("app_lib")->warn("set-up ran");
        s.exit(0);
        return {};
      },
      tasks);
  assemble_shell(startup, prepared, services);
  ::testing::internal::CaptureStdout();
  auto code = startup.run();
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_NE(out.find("[WARN][app_lib] set-up ran"), std::string::npos)
      << "standard output still logs: " << out;
  EXPECT_EQ(out.find("Vellorand.log"), std::string::npos) << out;
}

TEST_F(ProgramStartupShellTest, AFailingSetUpStepIsFatal) {
  ProgramStartupShell startup(
      options(), services.folders,
      [](shell::Shell&, commands::Dispatcher&, const SetupInputs&) -> Result<void> {
        return Err{"no store"};
      },
      tasks);
  assemble_shell(startup, prepared, services);
  auto code = startup.run();
  ASSERT_FALSE(code.ok());
  EXPECT_EQ(code.error(), "Failed to setup app: no store");
}

TEST_F(ProgramStartupShellTest, ASecondStartHandsOverAndEndsWithoutSetUp) {
  auto first = shell::SingleInstance::acquire({"com.vellorand.desktop", root / "run", {}, ""}, nullptr);
  ASSERT_TRUE(first.ok());
  ASSERT_NE(first.value(), nullptr);
  bool set_up = false;
  ProgramStartupShell startup(
      options(), services.folders,
      [&](shell::Shell&, commands::Dispatcher&, const SetupInputs&) -> Result<void> {
        set_up = true;
        return {};
      },
      tasks);
  assemble_shell(startup, prepared, services);
  auto code = startup.run();
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(code.value(), 0);
  EXPECT_FALSE(set_up);
}

}  // namespace
}  // namespace vellorand::startup
