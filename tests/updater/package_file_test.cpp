// The partial packages of earlier runs, and the pace a download must keep.
#include "updater/package_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "updater/download_pace.h"

namespace vellorand::updater {
namespace {

constexpr const char* kUuid = "0f9c2b1e-7d4a-4c3b-9a5e-1b2c3d4e5f60";

// What earlier runs leave behind is removed at the next start: a killed download, an installed update's
// package once its installer has ended, and what earlier versions left in the temporary folder (a
// partial package, the installer's copy). A download in progress (its file held by its owner, as an
// installer holds the file it runs from) and every file of another name stay.
TEST(StalePackages, OnlyLeftoversOfThisProgramsOwnNameGo) {
  testing::TempDir dir;
  const std::vector<std::string> stale = {
      std::string("vellorand-update-") + kUuid + "-setup.exe",
      std::string("vellorand-update-") + kUuid + ".part",
      "vellorand-update-4242-1713270000123-0-setup.exe",
  };
  for (const auto& name : stale) dir.write(name, "MZ left");
  const std::vector<std::string> others = {
      "vellorand-update-0F9C2B1E-7D4A-4C3B-9A5E-1B2C3D4E5F60-setup.exe",  // not a name of ours
      std::string("vellorand-update-") + kUuid + ".part.txt",
      std::string("vellorand-update-") + kUuid + "-setup.exe.lnk",
      std::string("vellorand-update-") + kUuid + ".exe",
      "vellorand-update-1234.part",
      "vellorand-update-4242-1713270000123-setup.exe",
      "vellorand-update-4242--0-setup.exe",
      "vellorand-update-4242-x-0-setup.exe",
      "other-update-0f9c2b1e-7d4a-4c3b-9a5e-1b2c3d4e5f60-setup.exe",
  };
  for (const auto& name : others) dir.write(name, "theirs");
  const auto folder_named_so = dir / "vellorand-update-1b2c3d4e-7d4a-4c3b-9a5e-0f9c2b1e5f60-setup.exe";
  std::filesystem::create_directory(folder_named_so);
  auto running = PackageFile::create(dir.path());
  ASSERT_TRUE(running.ok()) << running.error();
  ASSERT_TRUE(running.value().append("MZ arriving").ok());

  const auto swept = remove_stale_packages(dir.path());
  EXPECT_EQ(swept.removed, stale.size());
  EXPECT_EQ(swept.in_use, 1u) << "the running download, to be tried again";
  for (const auto& name : stale) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  EXPECT_TRUE(std::filesystem::exists(running.value().path())) << "a running download's file stays";
  for (const auto& name : others) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  EXPECT_TRUE(std::filesystem::is_directory(folder_named_so));

  const auto path = running.value().path();
  ASSERT_TRUE(running.value().append(" and more").ok()) << "the file is still written after the sweep";
  ASSERT_TRUE(running.value().finish().ok());
  EXPECT_EQ(remove_stale_packages(dir.path()).in_use, 1u) << "a finished package is held as well";
  { PackageFile gone = std::move(running.value()); }
  EXPECT_FALSE(std::filesystem::exists(path));
  const auto again = remove_stale_packages(dir.path());
  EXPECT_EQ(again.removed + again.in_use, 0u);
}

// The package lives in a folder of the program's own, made when missing, under a program's name.
TEST(StalePackages, APackageIsCreatedInItsOwnFolderUnderAProgramsName) {
  testing::TempDir dir;
  const auto folder = dir / "updates";
  auto package = PackageFile::create(folder);
  ASSERT_TRUE(package.ok()) << package.error();
  EXPECT_EQ(package.value().path().parent_path(), folder);
  const std::string name = package.value().path().filename().string();
  EXPECT_TRUE(name.starts_with("vellorand-update-") && name.ends_with("-setup.exe")) << name;
}

TEST(DownloadPace, AWindowUnderTheFloorOrTheWholeBeyondItsTimeFails) {
  using std::chrono::milliseconds;
  const PaceLimits limits{.floor_bytes_per_second = 1000, .window = milliseconds(1000)};
  struct Step {
    int at_ms;
    std::uint64_t received;
  };
  struct Case {
    const char* name;
    std::optional<std::uint64_t> announced;  // none: the largest package
    std::vector<Step> steps;
    int failing_step;  // -1: none fails
    const char* error_start;
  };
  const Case cases[] = {
      {"the floor kept", 100'000, {{400, 0}, {1000, 1000}, {1500, 1200}, {2000, 2000}, {3100, 3100}}, -1, ""},
      {"under the floor in the first window",
       100'000,
       {{500, 0}, {1000, 999}},
       1,
       "the download is too slow: 999 bytes in 1 s, less than 1000 bytes a second"},
      {"a burst then a trickle",
       100'000,
       {{1000, 50'000}, {1900, 50'100}, {2000, 50'200}},
       2,
       "the download is too slow: 200 bytes in 1 s"},
      {"no byte at all, checked late",
       std::nullopt,
       {{5000, 0}},
       0,
       "the download is too slow: 0 bytes in 5 s"},
      {"the announced size at the floor, plus a window",
       2000,
       {{1000, 1000}, {2000, 2000}, {2999, 2999}, {3000, 3000}},
       3,
       "the download took longer than 3 s, the time of its size at 1000 bytes a second"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DownloadPace::Time start{};
    DownloadPace pace(limits, start, c.announced.value_or(1ull << 30));
    int failed_at = -1;
    std::string error;
    for (std::size_t i = 0; i < c.steps.size() && failed_at < 0; ++i) {
      if (auto slow = pace.check(start + milliseconds(c.steps[i].at_ms), c.steps[i].received)) {
        failed_at = static_cast<int>(i);
        error = *slow;
      }
    }
    EXPECT_EQ(failed_at, c.failing_step) << error;
    EXPECT_TRUE(error.starts_with(c.error_start)) << error;
  }
}

}  // namespace
}  // namespace vellorand::updater
