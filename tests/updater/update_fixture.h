// The release host played by the fake service, a signing key of the test, and the commands' state with
// its events, exits and installer calls recorded.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "fake_service/fake_service.h"
#include "fake_service/minisign_signer.h"
#include "support/recording_events.h"
#include "support/temp_dir.h"
#include "updater/channel_commands.h"

namespace vellorand::updater::fixture {

class RecordingInstaller final : public platform::InstallerRunner {
 public:
  struct Run {
    std::string package;
    std::string mode;
    std::filesystem::path path;  // the file started
  };
  Result<void> run(const std::filesystem::path& package, const std::string& install_mode) override {
    std::ifstream in(package, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::lock_guard lock(mutex_);
    runs_.push_back({bytes.str(), install_mode, package});
    if (failure_) return Err{*failure_};
    return {};
  }
  std::vector<Run> runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
  }
  std::optional<std::string> failure_;

 private:
  mutable std::mutex mutex_;
  std::vector<Run> runs_;
};

class UpdateTest : public ::testing::Test {
 protected:
  UpdateTest() { environment = make_environment(service.base_url() + "/vellorand/updates/stable.json"); }

  UpdaterEnvironment make_environment(const std::string& endpoint) {
    json::Json config = {{"plugins", {{"updater", {{"endpoints", {endpoint}}}}}}};
    return UpdaterEnvironment{.settings = {.pubkey = signer.public_key_base64(),
                                           .endpoints = {endpoint},
                                           .windows_install_mode = "passive"},
                              .config_json = config.dump(),
                              .builtin_base = "https://releases.vellorand.example/vellorand/updates",
                              .current_version = "0.2.67",
                              .endpoint_override = std::nullopt,
                              .allow_loopback_http = true,
                              .http = http,
                              .installer = installer,
                              .download_folder = downloads.path()};
  }

  std::string package_url() const { return service.base_url() + "/packages/setup.exe"; }

  // A feed offering `version` for this platform, with the package at package_url() signed as given.
  json::Json feed(const std::string& version, const std::string& signature = "") const {
    return {{"version", version},
            {"notes", "Notes of " + version},
            {"pub_date", "2026-01-25T22:37:33Z"},
            {"platforms", {{"windows-x86_64", {{"url", package_url()}, {"signature", signature}}}}}};
  }

  UpdateCommandState state() {
    return UpdateCommandState{.pending = pending,
                              .packaged = packaged,
                              .dev_mode = dev_mode,
                              .events = &window_events,
                              .exit = [this](int code) { exits.push_back(code); }};
  }

  Result<json::OrderedJson> check(std::optional<std::string> channel = "stable",
                                  std::optional<bool> allow = false) {
    auto s = state();
    return updater_check_channel(environment, s, channel, allow);
  }
  Result<json::OrderedJson> install() {
    auto s = state();
    return updater_install_channel(environment, s);
  }

  std::optional<std::string> pending_version() {
    auto slot = pending.lock();
    if (!slot.ok() || !**slot) return std::nullopt;
    return (**slot)->version;
  }
  // The payloads of `updater_download_event`, other events by name.
  std::vector<std::string> recorded_events() const {
    std::vector<std::string> out;
    for (const auto& sent : window_events.emitted()) {
      if (sent.window != vellorand::testing::RecordingEvents::kAllWindows) {
        out.push_back("event " + sent.event + " to " + sent.window + " only");
      } else {
        out.push_back(sent.event == "updater_download_event" ? sent.payload.dump()
                                                             : "other event " + sent.event);
      }
    }
    return out;
  }

  // The files the downloads leave behind: none, whatever the outcome.
  std::vector<std::filesystem::path> leftover_downloads() const {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(downloads.path()))
      files.push_back(entry.path());
    return files;
  }

  testing::TempDir downloads;
  fake_service::FakeService service;
  fake_service::MinisignSigner signer;
  std::shared_ptr<const backend::HttpClient> http = std::make_shared<const backend::HttpClient>();
  std::shared_ptr<RecordingInstaller> installer = std::make_shared<RecordingInstaller>();
  UpdaterEnvironment environment;
  PendingUpdateSlot pending{"pending_update lock poisoned"};
  bool packaged = false;
  bool dev_mode = false;
  vellorand::testing::RecordingEvents window_events;
  std::vector<int> exits;
};

}  // namespace vellorand::updater::fixture
