#include "backend/system_proxy_choice.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

namespace vellorand::backend {
namespace {

using platform::ProxyForUrl;
using platform::ProxyUserSettings;

// Windows' settings as a test sets them; counts what was asked.
class ScriptedSystemProxy final : public platform::SystemProxy {
 public:
  std::optional<ProxyUserSettings> settings;
  std::optional<ProxyForUrl> automatic;  // none: the automatic configuration fails
  int settings_reads = 0;
  std::vector<std::string> automatic_asked;

  std::optional<ProxyUserSettings> user_settings() override {
    ++settings_reads;
    return settings;
  }
  platform::OsResult<ProxyForUrl> proxy_for_url(const std::string& url, const ProxyUserSettings&) override {
    automatic_asked.push_back(url);
    if (!automatic) return platform::OsError{12180, "ERROR_WINHTTP_AUTODETECTION_FAILED"};
    return *automatic;
  }
};

class SystemProxyChoiceTest : public ::testing::Test {
 protected:
  std::shared_ptr<ScriptedSystemProxy> system_ = std::make_shared<ScriptedSystemProxy>();
  FakeClock clock_;
  std::map<std::string, std::string> env_;
  SystemProxyChoice choice_{system_, clock_, [this](const char* name) -> std::optional<std::string> {
                              const auto found = env_.find(name);
                              if (found == env_.end()) return std::nullopt;
                              return found->second;
                            }};

  static ProxyUserSettings fixed(std::string proxy, std::string bypass = {}) {
    ProxyUserSettings settings;
    settings.proxy = std::move(proxy);
    settings.bypass = std::move(bypass);
    return settings;
  }
};

TEST_F(SystemProxyChoiceTest, FixedProxyWithItsBypassList) {
  system_->settings = fixed("http=web.corp:80;https=tls.corp:3128", "<local>;*.corp.example");
  EXPECT_EQ(choice_.proxy_for("https://api.vellorand.example/sync/push"), "http://tls.corp:3128");
  EXPECT_EQ(choice_.proxy_for("http://api.vellorand.example/"), "http://web.corp:80");
  EXPECT_EQ(choice_.proxy_for("https://wiki.corp.example/"), std::nullopt);
  EXPECT_EQ(choice_.proxy_for("https://intranet/"), std::nullopt);
  EXPECT_TRUE(system_->automatic_asked.empty());
}

TEST_F(SystemProxyChoiceTest, NoSettingsOrNoProxyGoesDirect) {
  EXPECT_EQ(choice_.proxy_for("https://api.vellorand.example/"), std::nullopt);
  system_->settings = ProxyUserSettings{};
  EXPECT_EQ(choice_.proxy_for("https://releases.vellorand.example/"), std::nullopt);
  EXPECT_EQ(choice_.proxy_for("not a url"), std::nullopt);
}

TEST_F(SystemProxyChoiceTest, TheEnvironmentsProxyWinsForItsScheme) {
  system_->settings = fixed("win.corp:8080");
  env_["https_proxy"] = "http://env.corp:3128";
  // libcurl takes the environment's: nothing is set, and Windows is not even asked.
  EXPECT_EQ(choice_.proxy_for("https://api.vellorand.example/"), std::nullopt);
  EXPECT_EQ(system_->settings_reads, 0);
  // For another scheme the environment names nothing: Windows' proxy.
  EXPECT_EQ(choice_.proxy_for("http://api.vellorand.example/"), "http://win.corp:8080");
  env_["all_proxy"] = "http://env.corp:3128";
  EXPECT_EQ(choice_.proxy_for("http://other.vellorand.example/"), std::nullopt);
}

TEST_F(SystemProxyChoiceTest, AutomaticConfigurationAnswersFirst) {
  ProxyUserSettings settings = fixed("fixed.corp:8080");
  settings.auto_config_url = "http://wpad.corp/proxy.pac";
  system_->settings = settings;

  system_->automatic = ProxyForUrl{false, "pac-one.corp:8080;pac-two.corp:8080", ""};
  EXPECT_EQ(choice_.proxy_for("https://api.vellorand.example/x"), "http://pac-one.corp:8080");
  system_->automatic = ProxyForUrl{true, "", ""};
  EXPECT_EQ(choice_.proxy_for("https://direct.vellorand.example/"), std::nullopt);
  system_->automatic = ProxyForUrl{false, "pac.corp:8080", "*.vellorand.example"};
  EXPECT_EQ(choice_.proxy_for("https://bypassed.vellorand.example/"), std::nullopt);
  // No answer (no PAC file, no WPAD): the fixed proxy with its bypass list, as browsers do.
  system_->automatic.reset();
  EXPECT_EQ(choice_.proxy_for("https://releases.vellorand.example/"), "http://fixed.corp:8080");
  system_->settings->proxy.clear();
  EXPECT_EQ(choice_.proxy_for("https://feed.vellorand.example/"), std::nullopt);
  EXPECT_EQ(
      system_->automatic_asked,
      (std::vector<std::string>{"https://api.vellorand.example/x", "https://direct.vellorand.example/",
                                "https://bypassed.vellorand.example/", "https://releases.vellorand.example/",
                                "https://feed.vellorand.example/"}));

  // Auto-detection alone asks too.
  system_->settings = ProxyUserSettings{};
  system_->settings->auto_detect = true;
  system_->automatic = ProxyForUrl{false, "wpad.corp:3128", ""};
  EXPECT_EQ(choice_.proxy_for("https://detected.vellorand.example/"), "http://wpad.corp:3128");
}

TEST_F(SystemProxyChoiceTest, AHostsChoiceIsKeptForAWhile) {
  ProxyUserSettings settings;
  settings.auto_detect = true;
  system_->settings = settings;
  system_->automatic = ProxyForUrl{false, "pac.corp:8080", ""};
  EXPECT_EQ(choice_.proxy_for("https://api.vellorand.example/a"), "http://pac.corp:8080");
  system_->automatic = ProxyForUrl{false, "other.corp:8080", ""};
  // Any path of the same scheme, host and port: the kept choice, nothing asked.
  EXPECT_EQ(choice_.proxy_for("https://api.vellorand.example/b"), "http://pac.corp:8080");
  EXPECT_EQ(system_->automatic_asked.size(), 1u);
  // Another port is another host.
  EXPECT_EQ(choice_.proxy_for("https://api.vellorand.example:8443/a"), "http://other.corp:8080");
  EXPECT_EQ(system_->automatic_asked.size(), 2u);

  clock_.advance(kProxyChoiceLifetime - std::chrono::seconds(1));
  EXPECT_EQ(choice_.proxy_for("https://api.vellorand.example/c"), "http://pac.corp:8080");
  clock_.advance(std::chrono::seconds(1));
  EXPECT_EQ(choice_.proxy_for("https://api.vellorand.example/c"), "http://other.corp:8080");
  EXPECT_EQ(system_->automatic_asked.size(), 3u);
}

TEST(ProcessProxyChoice, OutlivesTheStaticsForRequestsStillRunningAtExit) {
  // A quit during a request: exit() runs the static destructors while the request's thread still asks.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static std::atomic<bool> asked{false};
        std::thread([] {
          for (;;) {
            (void)system_proxy_for("https://api.vellorand.example/");
            asked = true;
          }
        }).detach();
        while (!asked) std::this_thread::yield();
        // A use after free makes the sanitizer's report and its leak check at exit wait on each other:
        // ended by the alarm instead of the suite's time limit.
        alarm(60);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vellorand::backend
