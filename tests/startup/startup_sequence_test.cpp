/*
 * Checks how the startup code wires up a shell, runs configuration work on its own thread and
 * exports storage paths to the environment. The first test passes a recording shell and fixed
 * platform answers to assemble_shell, then compares the recorded calls and captured arguments with
 * what is expected. The other two use a real thread and the real process environment, so their
 * results are read back through pthread and getenv.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

#include "platform/package_identity.h"
#include "startup/startup.h"
#include "support/scoped_env.h"

namespace vellorand::startup {
namespace {

class RecordingShell final : public StartupShell {
 public:
  // Not recorded in calls, and neither is run(), so the list comparisons say nothing about whether
  // these two were invoked.
  Result<ConfigurationFacts> build_configuration() override {
    return ConfigurationFacts{"com.vellorand.desktop", "Vellorand"};
  }
  // Recorded although no expected list contains it; a call to this or to use_page_addresses during
  // assemble_shell would make the comparison fail.
  void use_identifier(const std::string& id) override { calls.push_back("identifier " + id); }
  void use_page_addresses(const shell::PageAddresses&) override { calls.push_back("page addresses"); }
  void register_single_instance() override { calls.push_back("single-instance"); }
  void register_settings_store(std::shared_ptr<settings::StorePlugin> s) override {
    // A null store leaves a different entry, so losing the plug-in on the way breaks the list
    // comparison.
    calls.push_back(s ? "store" : "store without plug-in");
  }
  void register_updater() override { calls.push_back("updater"); }
  void register_process() override { calls.push_back("process"); }
  void register_dialogs() override { calls.push_back("dialog"); }
  void register_notifications() override { calls.push_back("notification"); }
  void register_window_state(const WindowStateRule& rule) override {
    calls.push_back("window-state " + rule.file_name);
    window_state = rule;
  }
  void register_log(const shell::SinkOptions& options) override {
    calls.push_back("log");
    log = options;
  }
  void register_handlers(const SetupInputs& inputs) override {
    calls.push_back("handlers");
    handed = inputs;
  }
  Result<int> run() override { return 0; }

  std::vector<std::string> calls;
  WindowStateRule window_state;
  shell::SinkOptions log;
  // Stays empty until register_handlers runs, which tells "never called" apart from "called with
  // default inputs".
  std::optional<SetupInputs> handed;
};

// Each folder has a different root, so an expected path also shows which folder it was built from.
class FixedFolders final : public platform::PlatformFolders {
 public:
  std::optional<std::filesystem::path> local_app_data() override { return "/home/ann/.local/share"; }
  std::optional<std::filesystem::path> roaming_app_data() override { return "/home/ann/.config"; }
  std::optional<std::filesystem::path> state_home() override { return "/home/ann/.local/state"; }
  std::filesystem::path temp_dir() override { return "/tmp"; }
};

class Packaged final : public platform::PackageIdentity {
 public:
  bool has_package_identity() override { return true; }
  std::optional<std::string> package_family_name() override { return "Vellorand_x"; }
};

PreparedProcess prepared_with(std::optional<std::string> log_dir) {
  PreparedProcess p;
  p.config = {"com.vellorand.desktop", "Vellorand"};
  // Differs from the identifier in config on purpose: the default log folder checked below ends in
  // the .dev form, so it has to come from inputs.
  p.inputs.identifier = "com.vellorand.desktop.dev";
  p.inputs.paths.log_dir = std::move(log_dir);
  p.inputs.paths.store_path = "/p/config/vellorand-store.json";
  return p;
}

TEST(AssembleShell, PlugInsInTheirOrderThenTheHandlers) {
  // The padding and capital letter matter: " Warning " must still end up as spdlog's warn level.
  testing::ScopedEnv env("VELLORAND_LOG_LEVEL", " Warning ");
  Services services;
  services.folders = std::make_shared<FixedFolders>();
  services.package = std::make_shared<platform::NoPackageIdentity>();
  services.stores = std::make_shared<settings::StorePlugin>();

  RecordingShell shell;
  assemble_shell(shell, prepared_with("/p/logs"), services);
  // Comparing the whole vector catches a missing, extra or reordered registration alike.
  EXPECT_EQ(shell.calls,
            (std::vector<std::string>{"single-instance", "store", "updater", "process", "dialog",
                                      "notification", "window-state .window-state.json", "log", "handlers"}));
  EXPECT_EQ(shell.window_state.denylist, std::vector<std::string>{"badge"});
  EXPECT_FALSE(shell.window_state.keeps("badge"));
  EXPECT_TRUE(shell.window_state.keeps("main"));
  EXPECT_EQ(shell.log.level, spdlog::level::warn);
  EXPECT_EQ(shell.log.log_dir, std::filesystem::path("/p/logs"));
  EXPECT_EQ(shell.log.product_name, "Vellorand");
  // ASSERT rather than EXPECT, because the next line dereferences the optional.
  ASSERT_TRUE(shell.handed);
  EXPECT_EQ(shell.handed->paths.store_path, "/p/config/vellorand-store.json");

  // A packaged build has no updater; the rest keeps its order. Without a log folder the shell's
  // default one for the (development) identifier is used.
  services.package = std::make_shared<Packaged>();
  // A fresh recorder is needed since calls only grows; reusing the first would keep its nine
  // entries in front.
  RecordingShell packaged;
  assemble_shell(packaged, prepared_with(std::nullopt), services);
  EXPECT_EQ(packaged.calls,
            (std::vector<std::string>{"single-instance", "store", "process", "dialog", "notification",
                                      "window-state .window-state.json", "log", "handlers"}));
  EXPECT_EQ(packaged.log.log_dir, std::nullopt);
  // state_home, then the identifier, then "logs".
  EXPECT_EQ(packaged.log.default_log_dir,
            std::filesystem::path("/home/ann/.local/state/com.vellorand.desktop.dev/logs"));
}

TEST(ConfigurationThread, RunsOnAnEightMebibyteStackAndReportsFailures) {
  std::size_t stack = 0;
  bool other_thread = false;
  const pthread_t caller = pthread_self();
  // The lambda writes to locals by reference and they are read right after the call, so the helper
  // must not return before the thread has finished.
  auto ran = run_on_thread_with_stack(kConfigurationStackBytes, [&] {
    pthread_attr_t attr;
    // A glibc extension that reports the running thread's actual attributes, not the requested
    // ones; the filled attr has to be destroyed afterwards.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    other_thread = !pthread_equal(caller, pthread_self());
  });
  ASSERT_TRUE(ran.ok()) << ran.error();
  EXPECT_TRUE(other_thread);
  // A lower bound, as the system may provide more than was asked for.
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_EQ(kConfigurationStackBytes, 8388608u);

  // An exception escaping a thread's entry function ends the process, so it must be caught on that
  // thread and come back as the error text.
  auto failed =
      run_on_thread_with_stack(kConfigurationStackBytes, [] { throw std::runtime_error("bad table"); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "bad table");
}

TEST(ExportStoragePaths, AlwaysTheStoreAndTargetAndTheOthersWhenPresent) {
  testing::ScopedEnv env;
  // All five start with the same marker, so a variable that was left alone can be told from one
  // that was overwritten.
  env.set("VELLORAND_STORE_PATH", "inherited")
      .set("VELLORAND_API_KEY_TARGET", "inherited")
      .set("VELLORAND_HISTORY_DB_PATH", "inherited")
      .set("VELLORAND_RECORDINGS_DIR", "inherited")
      .set("VELLORAND_LOG_DIR", "inherited");
  runtime_paths::RuntimeStoragePaths p;
  p.store_path = "/c/vellorand-store.json";
  p.api_key_target = "T";
  p.log_dir = "/c/logs";
  export_storage_paths(p);
  EXPECT_STREQ(std::getenv("VELLORAND_STORE_PATH"), "/c/vellorand-store.json");
  EXPECT_STREQ(std::getenv("VELLORAND_API_KEY_TARGET"), "T");
  EXPECT_STREQ(std::getenv("VELLORAND_LOG_DIR"), "/c/logs");
  // p has no history path or recordings folder, and an absent value neither overwrites nor unsets
  // its variable.
  EXPECT_STREQ(std::getenv("VELLORAND_HISTORY_DB_PATH"), "inherited")
      << "no history path: the inherited one stays";
  EXPECT_STREQ(std::getenv("VELLORAND_RECORDINGS_DIR"), "inherited");
}

}  // namespace
}  // namespace vellorand::startup
