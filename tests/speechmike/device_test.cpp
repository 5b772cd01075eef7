// Finding and opening the SpeechMike among the machine's HID interfaces, its reports and LED, and the
// HID trace file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "speechmike/fake_hid.h"
#include "speechmike/hid_trace.h"
#include "speechmike/speechmike_device.h"
#include "speechmike/speechmike_state.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vellorand::speechmike {
namespace {

using testing::FakeHid;
using testing::ReadError;
using vellorand::testing::LogCapture;
using vellorand::testing::ScopedEnv;
using vellorand::testing::TempDir;

// Checks how a SpeechMike is chosen among the HID interfaces of a scripted FakeHid, and how the
// opened device then reads reports, writes its LED and leaves a trace file. Tests list interfaces
// and script reads or failures by path, open through open_speechmike_device, and compare the
// result with what FakeHid and LogCapture recorded. Order matters in the scripts: opening takes
// one test read, so the first entry scripted for a path goes to that read and later entries reach
// the returned device.
constexpr std::uint16_t kVid = 0x0911;
constexpr std::uint16_t kPid = 0x0C1C;

// Zero-filled because the scoring cases vary only the length of a test read; bytes(0) is an empty
// report, which FakeHid returns as a read of 0 bytes.
std::vector<std::uint8_t> bytes(std::size_t n) {
  return std::vector<std::uint8_t>(n, 0);
}

// The defaults give matching ids, so a case can name only what differs. The cases fill it by
// position, so a new field belongs at the end, or every row shifts.
struct Interface {
  std::string path;
  std::uint16_t vid = kVid;
  std::uint16_t pid = kPid;
  std::uint16_t usage_page = 0;
  int interface_number = 0;
  std::size_t test_read = 0;  // bytes the 1 ms test read returns
  bool open_fails = false;
};

struct ScoringCase {
  std::string name;
  std::vector<Interface> interfaces;
  // Text for VELLORAND_SPEECHMIKE_INTERFACE, compared with interface_number: "2" picks the
  // interface added with number 2.
  std::optional<std::string> interface_override;
  std::optional<std::string> selected;  // none: DeviceUnavailable
  // Holds interfaces that were opened and lost, in closing order. One that was ruled out before
  // opening, or whose open failed, must not appear here.
  std::vector<std::string> closed;      // at the end of the open
  std::optional<std::string> warning;
};

// The rows pin the ranking. An id match beats another vendor's interface even when that one has
// the vendor page and a 10-byte read; among id matches the usage page decides, then a 10-byte
// read, then enumeration order. Another vendor's interface is accepted with a 10-byte read, while
// reads of 8 or 4 bytes do not qualify it. An interface override filters before opening, which is
// why "if0" is missing from the closed list although it would score well.
TEST(OpenSpeechMikeDevice, ScoresCandidatesKeepsTheBestAndClosesTheRest) {
  const std::string no_match = "SpeechMike HID override specified but no matching device found";
  const std::vector<ScoringCase> cases = {
      {"vendor page 0xFF80 beats consumer page 0x000C",
       {{"consumer", kVid, kPid, 0x000C}, {"vendor", kVid, kPid, 0xFF80}},
       std::nullopt,
       "vendor",
       {"consumer"},
       std::nullopt},
      {"another vendor reading 10 bytes loses to an id match, even with the vendor page",
       {{"other", 0x1234, 0x5678, 0xFF80, 0, 10}, {"generic", kVid, kPid, 0x0001}},
       std::nullopt,
       "generic",
       {"other"},
       std::nullopt},
      {"another vendor reading 10 bytes is a candidate when nothing matches the ids",
       {{"keyboard", 0x1234, 0x0001, 0x0001, 0, 8}, {"lookalike", 0x1234, 0x5678, 0x000C, 0, 10}},
       std::nullopt,
       "lookalike",
       {"keyboard"},
       std::nullopt},
      {"interface override 3 without such an interface: warning, nothing opened",
       {{"if0", kVid, kPid, 0xFF80, 0}, {"if1", kVid, kPid, 0x000C, 1}},
       "3",
       std::nullopt,
       {},
       no_match},
      {"interface override picks its interface over the vendor page",
       {{"if0", kVid, kPid, 0xFF80, 0, 10}, {"if2", kVid, kPid, 0x000C, 2}},
       "2",
       "if2",
       {},
       std::nullopt},
      {"a tie keeps the first in enumeration order",
       {{"first", kVid, kPid, 0xFF00}, {"second", kVid, kPid, 0xFF00}},
       std::nullopt,
       "first",
       {"second"},
       std::nullopt},
      {"a 10-byte test read breaks the tie",
       {{"silent", kVid, kPid, 0xFF00, 0, 0}, {"talking", kVid, kPid, 0xFF00, 1, 10}},
       std::nullopt,
       "talking",
       {"silent"},
       std::nullopt},
      {"an interface that cannot be opened is skipped",
       {{"broken", kVid, kPid, 0xFF80, 0, 0, true}, {"working", kVid, kPid, 0x000C}},
       std::nullopt,
       "working",
       {},
       std::nullopt},
      {"nothing suitable: unavailable without a warning when the trace is off",
       {{"mouse", 0x046D, 0xC077, 0x0001, 0, 4}},
       std::nullopt,
       std::nullopt,
       {"mouse"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env;
    // Set before the open, so that the row's override is in force when the candidates are chosen.
    env.set("VELLORAND_SPEECHMIKE_INTERFACE", c.interface_override)
        .set("VELLORAND_SPEECHMIKE_USAGE_PAGE", std::nullopt)
        .set("VELLORAND_HID_TRACE", std::nullopt);
    FakeHid hid;
    for (const auto& i : c.interfaces) {
      hid.add_device(i.path, i.vid, i.pid, i.usage_page, i.interface_number);
      if (i.open_fails) hid.fail_open(i.path);
      // Scripted even when test_read is 0: the empty entry uses up the test read. Without it the
      // path bytes below would be taken as the test read and would change the score.
      hid.script_read(i.path, bytes(i.test_read));
      // What the selected interface reads next, so the kept handle can be told apart.
      hid.script_read(i.path, std::vector<std::uint8_t>(i.path.begin(), i.path.end()));
    }
    LogCapture logs;
    OpenedDevice opened = open_speechmike_device(hid, kVid, kPid);
    // Compared while opened still holds the winner, so the winner's own path must not be in the
    // list yet.
    EXPECT_EQ(hid.closed(), c.closed);
    if (c.warning) {
      EXPECT_TRUE(logs.contains("[WARN][app_lib::speechmike::real_device] " + *c.warning));
    } else {
      // Matches the level alone, so a warning of whatever wording fails a row that expects none.
      EXPECT_FALSE(logs.contains("[WARN]"));
    }
    // With no selection the device is null and the error is set; the remaining checks need a
    // device, hence the continue.
    if (!c.selected) {
      ASSERT_EQ(opened.device, nullptr);
      ASSERT_TRUE(opened.error.has_value());
      EXPECT_EQ(opened.error->message(), "device unavailable");
      continue;
    }
    ASSERT_NE(opened.device, nullptr);
    EXPECT_TRUE(opened.device->speechmike_hid_connected());
    // The second scripted entry. For the first row it is the six bytes of "vendor", which shows
    // that the kept handle belongs to the winner and not merely that some device was returned.
    const auto report = opened.device->read_speechmike_report();
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(std::string(report->begin(), report->end()), *c.selected);
    EXPECT_TRUE(logs.contains("[INFO][app_lib::speechmike::real_device] SpeechMike HID selected"));
    // Releasing the device must close its handle, so the winner's path now becomes the last entry
    // of the closed list.
    opened.device.reset();
    EXPECT_EQ(hid.closed().back(), *c.selected);
  }
}

// The log line carries what is needed to explain a choice. The 10-byte read is worth 30 points
// here: the same ids and page score 260 with it and 230 in the trace test, where nothing is read.
TEST(OpenSpeechMikeDevice, SelectionLineCarriesTheScoreAndTheTestRead) {
  ScopedEnv env;
  env.set("VELLORAND_SPEECHMIKE_INTERFACE", std::nullopt)
      .set("VELLORAND_SPEECHMIKE_USAGE_PAGE", std::nullopt);
  FakeHid hid;
  hid.add_device("vendor", kVid, kPid, 0xFF80, 1);
  hid.script_read("vendor", bytes(10));
  LogCapture logs;
  ASSERT_NE(open_speechmike_device(hid, kVid, kPid).device, nullptr);
  EXPECT_TRUE(
      logs.contains("SpeechMike HID selected vid=0x0911 pid=0x0c1c usage_page=0xff80 interface=1 "
                    "read_len=10 score=260"));
  // One entry of 1: opening tests the interface with a single read of 1 ms.
  EXPECT_EQ(hid.read_timeouts(), (std::vector<int>{1}));
}

TEST(OpenSpeechMikeDevice, AFailedLibraryStartIsUnavailable) {
  FakeHid hid;
  hid.add_device("sm", kVid, kPid, 0xFF80);
  hid.fail_init("no hidraw");
  const OpenedDevice opened = open_speechmike_device(hid, kVid, kPid);
  EXPECT_EQ(opened.device, nullptr);
  EXPECT_EQ(opened.error->debug_name(), "DeviceUnavailable");
  // A failed init must stop the open before it enumerates, even though a matching device is
  // listed.
  EXPECT_EQ(hid.enumerations(), 0);
}

// Scripts no read, so the test read finds nothing and whatever the caller scripts afterwards goes
// to the device. That test read still leaves a 1 at the front of read_timeouts.
std::shared_ptr<SpeechMikeDevice> open_one(FakeHid& hid) {
  hid.add_device("sm", kVid, kPid, 0xFF80);
  auto device = open_speechmike_device(hid, kVid, kPid).device;
  EXPECT_NE(device, nullptr);
  return device;
}

TEST(HidSpeechMikeDevice, WritesTheTenByteLedReportAndFailsWithTheLibraryText) {
  FakeHid hid;
  auto device = open_one(hid);
  EXPECT_FALSE(device->write_speechmike_led(true).has_value());
  EXPECT_FALSE(device->write_speechmike_led(false).has_value());
  const auto writes = hid.writes();
  ASSERT_EQ(writes.size(), 2u);
  // The on and off reports are both 10 bytes long and differ only at index 7: 0x0C for on, 0x00
  // for off.
  EXPECT_EQ(writes[0].bytes, (std::vector<std::uint8_t>{0x00, 0x02, 0, 0, 0, 0, 0, 0x0C, 0, 0}));
  EXPECT_EQ(writes[1].bytes, (std::vector<std::uint8_t>{0x00, 0x02, 0, 0, 0, 0, 0, 0x00, 0, 0}));
  EXPECT_TRUE(device->speechmike_hid_connected());

  hid.fail_writes("sm", "Broken pipe");
  const auto failed = device->write_speechmike_led(true);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->message(), "led update failed: Broken pipe");
  EXPECT_EQ(failed->debug_name(), "LedFailed");
  // A failed write does more than return an error: it marks the device disconnected, which the
  // listener acts on at its turns.
  EXPECT_FALSE(device->speechmike_hid_connected());
}

TEST(HidSpeechMikeDevice, ReadsOneReportWithin10MsAndAnErrorDisconnects) {
  FakeHid hid;
  auto device = open_one(hid);
  hid.script_read("sm", std::vector<std::uint8_t>{1, 2, 3});
  hid.script_read("sm", ReadError{"No such device"});
  LogCapture logs;
  EXPECT_EQ(device->read_speechmike_report(), (Report{1, 2, 3}));
  // A failed read and a read without a report both come back as nullopt; speechmike_hid_connected
  // tells them apart.
  EXPECT_EQ(device->read_speechmike_report(), std::nullopt);
  EXPECT_FALSE(device->speechmike_hid_connected());
  EXPECT_TRUE(
      logs.contains("[DEBUG][app_lib::speechmike::real_device] SpeechMike read error: No such device"));
  EXPECT_EQ(device->read_speechmike_report(), std::nullopt);  // nothing scripted: no report
  // The 1 is the test read of the open, followed by three reads of 10 ms. The last shows that a
  // read after the error still goes to the handle.
  EXPECT_EQ(hid.read_timeouts(), (std::vector<int>{1, 10, 10, 10}));
}

TEST(RequestSpeechMikeLed, NoDeviceSucceedsAndAFailedWriteReportsItsText) {
  FakeHid hid;
  // A state may hold a null device; an LED request then counts as success and leaves just a debug
  // line.
  SpeechMikeState empty(speechmike_config_from_env(), nullptr);
  LogCapture logs;
  EXPECT_TRUE(request_speechmike_led(empty, true).ok());
  EXPECT_TRUE(logs.contains("[DEBUG][app_lib::speechmike] SpeechMike LED request ignored (no device)"));

  SpeechMikeState held(speechmike_config_from_env(), open_one(hid));
  hid.fail_writes("sm", "timed out");
  auto failed = request_speechmike_led(held, true);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "led update failed: timed out");
  EXPECT_TRUE(logs.contains("[DEBUG][app_lib::speechmike] SpeechMike LED request: true"));
}

class HidTraceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The spaces and the capital are deliberate: the tests below need a trace file, so the switch
    // has to be recognised in this form too.
    env_.set("VELLORAND_HID_TRACE", " Yes ")
        .set("VELLORAND_SPEECHMIKE_INTERFACE", std::nullopt)
        .set("VELLORAND_SPEECHMIKE_USAGE_PAGE", std::nullopt);
    set_hid_trace_folder(dir_.path());
    hid_.add_device("sm", kVid, kPid, 0xFF80);
  }
  // The trace folder is global to the process, so it is reset before dir_ is destroyed and before
  // another test can write there.
  void TearDown() override { set_hid_trace_folder(std::nullopt); }

  ScopedEnv env_;
  TempDir dir_;
  FakeHid hid_;
};

TEST_F(HidTraceFile, AppendsTheEnumerationToAUserOnlyFileInTheLogFolder) {
  // Opened twice so that the file exists at the second open; each temporary device is released at
  // the end of its statement.
  ASSERT_NE(open_speechmike_device(hid_, kVid, kPid).device, nullptr);
  ASSERT_NE(open_speechmike_device(hid_, kVid, kPid).device, nullptr);
  const auto path = dir_ / std::string(kHidTraceFileName);
  const std::string text = TempDir::read(path);
  // This line gives the usage page in decimal, 65408, which is the 0xff80 of the candidate line.
  const std::string device_line =
      "HID device vid=0x0911 pid=0x0c1c product=None manufacturer=None usage=0 usage_page=65408 "
      "interface=0\n";
  EXPECT_NE(text.find(device_line), std::string::npos) << text;
  // With a single occurrence find and rfind return the same position; they differ only when both
  // opens left their line.
  EXPECT_NE(text.rfind(device_line), text.find(device_line)) << "the second open appends";
  EXPECT_NE(
      text.find("HID candidate vid=0x0911 pid=0x0c1c usage_page=0xff80 interface=0 read_len=0 score=230\n"),
      std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(HidTraceFile, DoesNotFollowALinkPlantedAtItsPath) {
  const auto target = dir_.write("elsewhere.txt", "kept\n");
  std::filesystem::create_symlink(target, dir_ / std::string(kHidTraceFileName));
  // The open must still succeed: a trace that cannot be written does not cost the user the device.
  ASSERT_NE(open_speechmike_device(hid_, kVid, kPid).device, nullptr);
  EXPECT_EQ(TempDir::read(target), "kept\n");
  // The link itself must also stay, so the trace neither writes through it nor replaces it with a
  // file.
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / std::string(kHidTraceFileName)));
}

}  // namespace
}  // namespace vellorand::speechmike
