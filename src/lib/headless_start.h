// The program's start without a shell: every start-up step, then the storage part of the set-up step
// (log file, folders, settings store with its defaults). There are no windows and no event loop; the
// process waits for SIGINT or SIGTERM and ends with 0, or ends right after set-up when started with
// "--vellorand-exit-after-setup".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/startup.h"
#include "platform/computer_name.h"
#include "platform/credentials.h"

namespace vellorand::startup {

inline constexpr const char* kExitAfterSetupOption = "--vellorand-exit-after-setup";

class SetupOnlyShell final : public StartupShell {
 public:
  SetupOnlyShell(std::shared_ptr<platform::CredentialStore> credentials,
                 std::shared_ptr<platform::ComputerName> computer_name, bool exit_after_setup);

  Result<ConfigurationFacts> build_configuration() override;
  void use_identifier(const std::string& identifier) override;
  void register_single_instance() override;
  void register_settings_store(std::shared_ptr<settings::StorePlugin> stores) override;
  void register_updater() override;
  void register_process() override;
  void register_dialogs() override;
  void register_notifications() override;
  void register_window_state(const WindowStateRule& rule) override;
  void register_log(const log::SinkOptions& options) override;
  void register_handlers(const SetupInputs& inputs) override;
  Result<int> run() override;

  // The plug-ins in the order they were registered.
  const std::vector<std::string>& plugins() const { return plugins_; }

 private:
  std::shared_ptr<platform::CredentialStore> credentials_;
  std::shared_ptr<platform::ComputerName> computer_name_;
  bool exit_after_setup_;
  std::string identifier_;
  std::vector<std::string> plugins_;
  std::shared_ptr<settings::StorePlugin> stores_;
  std::optional<log::SinkOptions> log_;
  std::optional<SetupInputs> inputs_;
};

// main(): the start-up on this machine's platform with the shell above.
int run_headless_start();

}  // namespace vellorand::startup
