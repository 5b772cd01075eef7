/*
 * Checks whether a path lies inside the recordings folder, on real files and symbolic links,
 * because the answer cannot come from the text alone. The fixture builds the folder with one file
 * inside, and files outside it as targets for escapes. Missing files must also be judged, so the
 * paths need not exist.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "runtime_paths/runtime_paths.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vellorand::runtime_paths {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

class WithinFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    rec_ = dir_ / "audio_records";
    fs::create_directories(rec_);
    fs::create_directories(dir_ / "elsewhere/sub");
    dir_.write("audio_records/kept.ogg", "x");
    dir_.write("outside.ogg", "x");
    dir_.write("elsewhere/x.ogg", "x");
  }
  TempDir dir_;
  fs::path rec_;
};

TEST_F(WithinFolder, TextCasesAndDiskCases) {
  // On disk, link/../x.ogg means elsewhere/x.ogg, since .. is applied after the link is followed.
  // Cancelling the text link/.. would give audio_records/x.ogg and wrongly report it as inside.
  fs::create_directory_symlink(dir_ / "elsewhere/sub", rec_ / "link");
  // The reverse case: a path outside by its text that leads to the folder.
  fs::create_directory_symlink(rec_, dir_ / "rec-alias");
  struct Case {
    const char* name;
    fs::path path;
    bool inside;
  };
  const Case cases[] = {
      {"existing file inside", rec_ / "kept.ogg", true},
      {"missing file inside", rec_ / "gone.ogg", true},
      {"missing file deeper inside", rec_ / "a/b/gone.ogg", true},
      {"the folder itself", rec_, true},
      {"trailing separator", rec_ / "", true},
      {"leaves and re-enters through ..", rec_ / "../audio_records/kept.ogg", true},
      {"missing file that leaves and re-enters", rec_ / "../audio_records/gone.ogg", true},
      {"dot components", rec_ / "./kept.ogg", true},
      {"leaves through .. to an existing file", rec_ / "../outside.ogg", false},
      {"leaves through .. to a missing file", rec_ / "../missing.ogg", false},
      {"missing file outside", dir_ / "missing.ogg", false},
      {"existing file outside", dir_ / "outside.ogg", false},
      {"a sibling whose name starts alike", dir_ / "audio_records_old/x.ogg", false},
      {"through a link in the folder, then ..", rec_ / "link/../x.ogg", false},
      {"the folder reached through a link", dir_ / "rec-alias/kept.ogg", true},
      {"empty path", fs::path(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_within_folder(c.path, rec_), c.inside) << c.name << ": " << c.path;
}

TEST_F(WithinFolder, RecordingsFolderComesFromTheEnvironment) {
  // Set before the first call: the folder is taken from this variable, and the containment check
  // then uses it without being passed a folder.
  testing::ScopedEnv env("VELLORAND_RECORDINGS_DIR", rec_.string());
  EXPECT_EQ(recordings_dir(), rec_);
  EXPECT_TRUE(is_within_recordings_dir(rec_ / "kept.ogg"));
  EXPECT_FALSE(is_within_recordings_dir(rec_ / ".." / "outside.ogg"));
}

}  // namespace
}  // namespace vellorand::runtime_paths
