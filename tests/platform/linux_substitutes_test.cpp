#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/credentials.h"
#include "platform/linux/folders.h"
#include "platform/linux/host_computer_name.h"
#include "platform/linux/secret_service.h"
#include "platform/linux/xdg_autostart.h"
#include "support/temp_dir.h"

namespace vellorand::platform {
namespace {

namespace fs = std::filesystem;
using linux_host::EnvLookup;

// The returned lookup owns its copy of the map, so it may outlive the caller's variables. A name
// that is absent gives nullopt, whereas one set to "" gives an empty string; the folder cases need
// that difference to test an empty LOCALAPPDATA.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

using testing::TempDir;

TEST(XdgFolders, WindowsVariablesWinThenXdgThenHome) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<fs::path> local, roaming, state;
  };
  const std::vector<Case> cases = {
      {{{"HOME", "/home/u"}}, "/home/u/.local/share", "/home/u/.config", "/home/u/.local/state"},
      {{{"HOME", "/home/u"},
        {"XDG_DATA_HOME", "/x/data"},
        {"XDG_CONFIG_HOME", "/x/config"},
        {"XDG_STATE_HOME", "/x/state"}},
       "/x/data",
       "/x/config",
       "/x/state"},
      {{{"HOME", "/home/u"},
        {"LOCALAPPDATA", "/w/local"},
        {"APPDATA", "/w/roaming"},
        {"XDG_DATA_HOME", "/x/data"}},
       "/w/local",
       "/w/roaming",
       "/home/u/.local/state"},
      // Relative XDG values are invalid and skipped; an empty LOCALAPPDATA counts as unset.
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel"}, {"LOCALAPPDATA", ""}},
       "/home/u/.local/share",
       "/home/u/.config",
       "/home/u/.local/state"},
      {{}, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    linux_host::XdgFolders folders(env_of(c.env));
    EXPECT_EQ(folders.local_app_data(), c.local);
    EXPECT_EQ(folders.roaming_app_data(), c.roaming);
    EXPECT_EQ(folders.state_home(), c.state);
  }
  // With no variables at all the temporary folder still has a fallback, unlike the three folders
  // above, which come back as nullopt.
  EXPECT_EQ(linux_host::XdgFolders(env_of({})).temp_dir(), fs::path("/tmp"));
  EXPECT_EQ(linux_host::XdgFolders(env_of({{"TMPDIR", "/t"}})).temp_dir(), fs::path("/t"));
}

TEST(XdgAutostart, WritesFindsAndRemovesTheEntry) {
  TempDir home;
  linux_host::XdgAutostart autostart(env_of({{"HOME", home.path().string()}}));
  EXPECT_FALSE(autostart.exists("Vellorand"));
  ASSERT_TRUE(autostart.set("Vellorand", "/opt/Vellorand Desktop/vellorand", {"--autostart"}));
  EXPECT_TRUE(autostart.exists("Vellorand"));

  // Only HOME is set, so the entry must land in the default .config below it.
  std::ifstream in(home.path() / ".config/autostart/Vellorand.desktop");
  std::string entry((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  EXPECT_NE(entry.find("\nExec=\"/opt/Vellorand Desktop/vellorand\" --autostart\n"), std::string::npos);

  ASSERT_TRUE(autostart.remove("Vellorand"));
  EXPECT_FALSE(autostart.exists("Vellorand"));
  // Removing an entry that is already gone is an error with its own code, not a silent success.
  auto again = autostart.remove("Vellorand");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, kErrorFileNotFound);
}

TEST(XdgAutostart, HonoursXdgConfigHomeAndRefusesUnsafeNames) {
  TempDir dir;
  // HOME points to a directory that should not exist, so the file can only turn up in dir if
  // XDG_CONFIG_HOME is honoured.
  linux_host::XdgAutostart autostart(
      env_of({{"HOME", "/nonexistent"}, {"XDG_CONFIG_HOME", dir.path().string()}}));
  ASSERT_TRUE(autostart.set("Vellorand", "/usr/bin/vellorand", {"--autostart"}));
  EXPECT_TRUE(fs::exists(dir.path() / "autostart/Vellorand.desktop"));
  for (std::string bad : {"", "..", "../evil", "a/b", "x y"}) {
    EXPECT_EQ(autostart.set(bad, "/usr/bin/vellorand", {}).error().code, kErrorInvalidParameter) << bad;
  }
  // A line break in the program would end the Exec line and turn the rest into a key of its own,
  // so the whole call is refused.
  EXPECT_EQ(autostart.set("Vellorand", "/usr/bin/vellorand\nX-Evil=1", {}).error().code,
            kErrorInvalidParameter);
}

TEST(XdgAutostart, ExecLineQuotesAndEscapes) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string exec;
  };
  // Two layers of escaping apply. Quoting puts a backslash before $, a quote or a backslash, and
  // the desktop entry's string format then doubles each backslash. So $ becomes \\$, and a single
  // backslash becomes two, then four, which the C++ literal spells as eight. A percent sign is
  // doubled because Exec uses it for field codes, and an empty argument must stay visible as a
  // pair of quotes.
  const std::vector<Case> cases = {
      {"/usr/bin/vellorand", {"--autostart"}, "/usr/bin/vellorand --autostart"},
      {"/opt/my app/v", {}, "\"/opt/my app/v\""},
      {"/opt/$HOME/v", {"100%"}, "\"/opt/\\\\$HOME/v\" 100%%"},
      {"/opt/a\"b/v", {""}, "\"/opt/a\\\\\"b/v\" \"\""},
      {"/opt/back\\slash", {}, "\"/opt/back\\\\\\\\slash\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(linux_host::desktop_exec_line(c.program, c.args), c.exec) << c.program;
}

TEST(CredentialStores, MemoryStoreKeepsBlobsPerTarget) {
  auto store = make_memory_credential_store();
  EXPECT_EQ(store->read("VellorandDesktopApiKey").error().code, kErrorNotFound);
  // The length is given because the blob holds NUL bytes; built from the bare literal, the string
  // would stop after "k".
  ASSERT_TRUE(store->write("VellorandDesktopApiKey", std::string("k\0e\0y\0", 6)));
  ASSERT_TRUE(store->write("Other", "x"));
  EXPECT_EQ(store->read("VellorandDesktopApiKey").value(), std::string("k\0e\0y\0", 6));
  ASSERT_TRUE(store->write("VellorandDesktopApiKey", "new"));
  EXPECT_EQ(store->read("VellorandDesktopApiKey").value(), "new");
  ASSERT_TRUE(store->remove("VellorandDesktopApiKey"));
  EXPECT_EQ(store->remove("VellorandDesktopApiKey").error().code, kErrorNotFound);
  EXPECT_EQ(store->read("Other").value(), "x");
}

TEST(CredentialStores, WithoutASessionBusTheSecretStaysInMemory) {
  auto store = linux_host::make_default_credential_store(env_of({}));
  EXPECT_EQ(store->storage_mode(), "memory");
}

TEST(HostComputerName, IsTheHostName) {
  char expected[256] = {};
  // One byte less than the buffer is offered, so the last zero stays as terminator even if the
  // name fills the rest.
  ASSERT_EQ(gethostname(expected, sizeof expected - 1), 0);
  EXPECT_EQ(linux_host::HostComputerName().physical_dns_hostname(), std::string(expected));
}

}  // namespace
}  // namespace vellorand::platform
