/*
 * Checks how a JSON settings store loads, changes and saves its file, and how two views read and
 * write through it. The tests use a temporary folder and a fake clock; autosave runs on a thread
 * of its own, so a test advances the fake time and then waits in real time for that thread. Saves
 * are made to fail by putting a folder with content where the file belongs, after which memory and
 * disk are compared. Stores are loaded directly with a chosen delay, or opened through the plugin,
 * which shares one store per path.
 */
#include "settings/store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "settings/store_adapters.h"
#include "support/patience.h"
#include "support/temp_dir.h"

namespace vellorand::settings {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

Json read_file(const fs::path& path) {
  return Json::parse(TempDir::read(path));
}

// Waits (in real time) for the autosave thread to act on a fake-clock deadline.
bool eventually(const std::function<bool()>& condition) {
  // The limit is in real time, since the fake clock moves only when a test advances it.
  for (const auto give_up = std::chrono::steady_clock::now() + vellorand::testing::kPatience;
       std::chrono::steady_clock::now() < give_up;) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  // One last look after the limit: the condition may have come true during the final sleep.
  return condition();
}

// Counts direct entries, folders included and without descending, so a leftover temporary file
// beside the store would raise the number.
std::size_t files_in(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(SettingsStoreLoad, MissingAndBlankFilesAreEmptyStores) {
  TempDir dir;
  FakeClock clock;
  for (const char* content : {"", "  \n"}) {
    const auto path = dir.write("blank.json", content);
    auto store = SettingsStore::load(path, clock, 100ms);
    ASSERT_TRUE(store.ok()) << store.error();
    EXPECT_EQ((*store)->snapshot(), Json::object());
  }
  // The parent folder does not exist either. Loading succeeds and leaves the disk alone; the first
  // save creates the folder along with the file.
  auto missing = SettingsStore::load(dir / "sub/none.json", clock, 100ms);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(fs::exists(dir / "sub")) << "loading creates nothing";
  ASSERT_TRUE((*missing)->save().ok());
  EXPECT_EQ(read_file(dir / "sub/none.json"), Json::object());
}

TEST(SettingsStoreLoad, AFileThatCannotBeLoadedFailsAndIsNeverOverwritten) {
  TempDir dir;
  FakeClock clock;
  StorePlugin plugin(clock);
  // The first text is cut off and fails in the parser. The others are valid JSON but cannot hold
  // named settings. The error must carry both the reason and the path.
  const std::pair<const char*, const char*> cases[] = {
      {"{\"history_enabled\": tru", "Failed to parse store"},
      {"[1, 2]", "not a JSON object"},
      {"\"text\"", "not a JSON object"},
  };
  for (const auto& [content, message] : cases) {
    const auto path = dir.write("vellorand-store.json", content);
    auto store = plugin.open(path);
    ASSERT_FALSE(store.ok()) << content;
    EXPECT_NE(store.error().find(message), std::string::npos) << store.error();
    EXPECT_NE(store.error().find(path.string()), std::string::npos) << store.error();
    // The damaged file must keep its bytes, or the settings in it could no longer be repaired by
    // hand.
    EXPECT_EQ(TempDir::read(path), content);
  }
  // A folder at the path must give an error, not pass for a missing file and yield an empty store.
  fs::create_directories(dir / "folder.json");
  EXPECT_FALSE(plugin.open(dir / "folder.json").ok());

  // Once the file is repaired, the next open loads it: a failed load is not remembered.
  const auto path = dir.write("vellorand-store.json", "{\"a\": 1}");
  auto store = plugin.open(path);
  ASSERT_TRUE(store.ok());
  EXPECT_EQ((*store)->get("a"), Json(1));
}

TEST(SettingsStorePlugin, OneStorePerPath) {
  TempDir dir;
  FakeClock clock;
  StorePlugin plugin(clock);
  auto a = plugin.open(dir / "s.json");
  auto b = plugin.open(dir / "./s.json");
  auto c = plugin.open(dir / "other.json");
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  // Two spellings of one path must give the same object. A save writes the whole file, so two
  // stores on one file would each drop the other's changes.
  EXPECT_EQ(a.value(), b.value());
  EXPECT_NE(a.value(), c.value());
  (*a)->set("k", "v");
  EXPECT_EQ((*b)->get("k"), Json("v"));
}

TEST(SettingsStoreSave, WholeFileAtomicallyWithNothingLeftBehind) {
  TempDir dir;
  FakeClock clock;
  auto store = SettingsStore::load(dir / "s.json", clock, 100ms);
  ASSERT_TRUE(store.ok());
  (*store)->set("b", 2);
  (*store)->set("a", Json::object({{"x", true}}));
  ASSERT_TRUE((*store)->save().ok());
  EXPECT_EQ(read_file(dir / "s.json"), Json({{"a", {{"x", true}}}, {"b", 2}}));
  EXPECT_EQ(files_in(dir.path()), 1u);

  // A save that cannot replace the file reports it, and the old file stays whole.
  fs::remove(dir / "s.json");
  // A folder with content can be neither replaced by a file nor removed by a plain delete, which
  // forces the save to fail.
  fs::create_directories(dir / "s.json/blocker");
  auto failed = (*store)->save();
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find("s.json"), std::string::npos) << failed.error();
  // The one entry counted is the folder s.json itself.
  EXPECT_EQ(files_in(dir.path()), 1u) << "the temporary file is removed";
}

TEST(SettingsStoreAutosave, OneSaveHundredMillisecondsAfterTheLastChange) {
  TempDir dir;
  FakeClock clock;
  const auto path = dir / "s.json";
  {
    // The inner scope destroys the store while its last change is still pending; the check after
    // the scope relies on the destructor to write it.
    auto store = SettingsStore::load(path, clock, 100ms);
    ASSERT_TRUE(store.ok());
    (*store)->set("n", 1);
    clock.advance(60ms);
    (*store)->set("n", 2);  // restarts the wait
    // The sets happen at 0 and 60 ms, so the save is due at 160 ms: nothing may be on disk at 120,
    // and the 40 ms step below reaches the deadline.
    clock.advance(60ms);
    // Gives the autosave thread real time to save too early; without the pause the check could
    // pass just because the thread had not run yet.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(fs::exists(path)) << "120 ms after the first set but only 60 ms after the last";
    clock.advance(40ms);
    ASSERT_TRUE(eventually([&] { return fs::exists(path); }));
    EXPECT_EQ(read_file(path), Json({{"n", 2}}));

    (*store)->set("n", 3);
    // One millisecond short of the delay nothing may be saved; the step of 1 ms below completes
    // the 100.
    clock.advance(99ms);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(read_file(path), Json({{"n", 2}}));
    clock.advance(1ms);
    // The file exists from the save before, so the wait must look at its content. Reading during a
    // save works because the file is replaced whole; a half-written one would fail to parse.
    ASSERT_TRUE(eventually([&] { return read_file(path) == Json({{"n", 3}}); }));

    (*store)->set("n", 4);  // pending when the store goes away
  }
  EXPECT_EQ(read_file(path), Json({{"n", 4}})) << "a pending save is written, not lost";
}

TEST(SettingsStoreCommit, AFailedSaveLeavesMemoryAsTheFile) {
  TempDir dir;
  FakeClock clock;
  const auto path = dir / "s.json";
  auto store = SettingsStore::load(path, clock, 100ms);
  ASSERT_TRUE(store.ok());
  ASSERT_TRUE((*store)->commit({{"kept", 1}, {"changed", "old"}}).ok());
  EXPECT_EQ(read_file(path), Json({{"changed", "old"}, {"kept", 1}}));

  fs::remove(path);
  fs::create_directories(path / "blocker");
  // One key is named twice and one is new. Undoing must bring "changed" back to "old", not to the
  // "new" of the first pair, and must remove "added" altogether.
  auto failed = (*store)->commit({{"changed", "new"}, {"added", true}, {"changed", "newer"}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ((*store)->snapshot(), Json({{"changed", "old"}, {"kept", 1}}));

  fs::remove_all(path);
  // With the path free again a commit succeeds, and neither "added" nor "newer" returns from the
  // failed one.
  ASSERT_TRUE((*store)->commit({{"changed", "new"}}).ok());
  EXPECT_EQ(read_file(path), Json({{"changed", "new"}, {"kept", 1}}));
}

}  // namespace
}  // namespace vellorand::settings

namespace vellorand::settings {
namespace {

TEST(AudioView, ReadsAndWritesThroughThePlugInAndReportsItsErrors) {
  TempDir dir;
  FakeClock clock;
  StorePlugin plugin(clock);
  const auto path =
      dir.write("s.json", R"({"audio_input_device":"  USB Mic  ","recording_audio_format":"take.MP3"})");
  // The view takes a function that opens the store, not a store, so an open error comes out of the
  // later calls and not of the constructor.
  AudioSettingsFromStore view([&] { return plugin.open(path); });
  EXPECT_EQ(audio::read_audio_input_device(view), "USB Mic");
  // The stored text "take.MP3" counts as MP3, so the format is recognised from a file name's
  // ending and in capitals too.
  EXPECT_TRUE(audio::recording_format_is_mp3(view));
  ASSERT_TRUE(view.set_and_save("audio_input_device", "Headset").ok());
  EXPECT_EQ(Json::parse(TempDir::read(path))["audio_input_device"], "Headset");

  const auto broken = dir.write("broken.json", "{");
  AudioSettingsFromStore failing([&] { return plugin.open(broken); });
  auto got = failing.get("audio_input_device");
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().find("Failed to parse store"), std::string::npos);
  EXPECT_FALSE(failing.set_and_save("audio_input_device", "x").ok());
  // Writing through a view whose store cannot be opened must leave the damaged file as it was.
  EXPECT_EQ(TempDir::read(broken), "{");
}

TEST(InstructionView, SetsSeveralKeysAsOneCommit) {
  TempDir dir;
  FakeClock clock;
  StorePlugin plugin(clock);
  const auto path = dir / "s.json";
  InstructionSettingsFromStore view([&] { return plugin.open(path); });
  ASSERT_TRUE(view.set_and_save({{backend::kInstructionApplyKey, true},
                                 {backend::kInstructionActiveTemplateIdsKey, Json::array({3, 1})}})
                  .ok());
  EXPECT_EQ(Json::parse(TempDir::read(path))[backend::kInstructionActiveTemplateIdsKey], Json::array({3, 1}));
  EXPECT_EQ(view.get(backend::kInstructionApplyKey).value(), Json(true));

  std::filesystem::remove(path);
  std::filesystem::create_directories(path / "blocker");
  // A plain set followed by a failed save would leave false in memory; going through a commit
  // undoes it.
  EXPECT_FALSE(view.set_and_save({{backend::kInstructionApplyKey, false}}).ok());
  EXPECT_EQ(view.get(backend::kInstructionApplyKey).value(), Json(true))
      << "memory still matches what was saved";
}

}  // namespace
}  // namespace vellorand::settings
