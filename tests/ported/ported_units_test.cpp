// The units with one source per platform, run by the same tables on Linux and, cross-built, under Wine:
// command lines, file replacement, calendar time, and the single instance's hand-over message.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>

#include "base/file_descriptor.h"
#include "base/native_file.h"
#include "base/time_util.h"
#include "platform/command_line.h"
#include "ported/system_parts.h"
#include "shell/single_instance.h"

namespace vellorand {
namespace {

namespace fs = std::filesystem;

// A folder of its own whose name holds blanks and letters beyond ASCII; removed with its content.
class Scratch {
 public:
  Scratch() {
    std::random_device random;
    for (;;) {
      const std::string digits = std::to_string(random());
      path_ = fs::temp_directory_path() /
              fs::path(u8"vellorand dictée ✓ " + std::u8string(digits.begin(), digits.end()));
      if (fs::create_directory(path_)) return;
    }
  }
  ~Scratch() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (const auto& entry : fs::directory_iterator(path_, ignored))
      fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write(const fs::path& file, const std::string& content) {
  std::ofstream out(file, std::ios::binary);
  out << content;
}

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PortedUnits, ArgumentsSurviveTheCommandLineAndTheSystemsParser) {
  const std::string program = "C:\\Program Files\\Vellorand\\vellorand.exe";
  const struct {
    std::vector<std::string> arguments;
    std::string line;
  } cases[] = {
      {{}, "\"C:\\Program Files\\Vellorand\\vellorand.exe\""},
      {{"--autostart"}, "\"C:\\Program Files\\Vellorand\\vellorand.exe\" --autostart"},
      {{"--vellorand-profile-root", "C:\\Users\\Zoë Ångström\\profil dictée"},
       "\"C:\\Program Files\\Vellorand\\vellorand.exe\" --vellorand-profile-root "
       "\"C:\\Users\\Zoë Ångström\\profil dictée\""},
      {{"日本語 テキスト", "ü", ""},
       "\"C:\\Program Files\\Vellorand\\vellorand.exe\" \"日本語 テキスト\" ü \"\""},
      {{"C:\\dossier à blanc\\", "say \"ça\""},
       "\"C:\\Program Files\\Vellorand\\vellorand.exe\" \"C:\\dossier à blanc\\\\\" \"say \\\"ça\\\"\""},
      {{"emoji 🎙️", "tab\tand\nnewline"},
       "\"C:\\Program Files\\Vellorand\\vellorand.exe\" \"emoji 🎙️\" \"tab\tand\nnewline\""},
  };
  for (const auto& c : cases) {
    const auto line = platform::windows_command_line(program, c.arguments);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, c.line);
    // Where the system has its parser (Windows), it must give back the program and every argument.
    if (auto split = testing::ported::system_split(*line)) {
      std::vector<std::string> expected = {program};
      expected.insert(expected.end(), c.arguments.begin(), c.arguments.end());
      EXPECT_EQ(*split, expected) << *line;
    }
  }
}

// A replacement either happens whole (the new content under the old name, the temporary name gone) or
// fails and loses nothing (both files as they were): never a half.
TEST(PortedUnits, ReplacingAFileIsWholeOrLeavesBothFilesAsTheyWere) {
  enum class Destination { missing, existing, read_only, open_for_reading };
  const struct {
    const char* name;
    Destination destination;
    bool must_succeed;
  } cases[] = {
      {"no destination yet", Destination::missing, true},
      {"an existing destination", Destination::existing, true},
      // POSIX replaces it (the folder's rights decide); Windows may refuse it.
      {"a read-only destination", Destination::read_only, false},
      {"a destination another reader holds open", Destination::open_for_reading, false},
  };
  for (const auto& c : cases) {
    Scratch scratch;
    const fs::path target = scratch.path() / fs::path(u8"réglages ✓.json");
    const fs::path temporary = scratch.path() / fs::path(u8"réglages ✓.json.tmp");
    write(temporary, "new");
    if (c.destination != Destination::missing) write(target, "old");
    if (c.destination == Destination::read_only)
      fs::permissions(target, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
    std::ifstream reader;
    if (c.destination == Destination::open_for_reading) reader.open(target, std::ios::binary);

    const std::error_code error = replace_file(temporary, target);
    reader.close();
    if (c.must_succeed) {
      EXPECT_FALSE(error) << c.name << ": " << error.message();
    }
    if (!error) {
      EXPECT_EQ(read(target), "new") << c.name;
      EXPECT_FALSE(fs::exists(temporary)) << c.name;
    } else {
      EXPECT_EQ(read(target), "old") << c.name;
      EXPECT_EQ(read(temporary), "new") << c.name;
    }
  }
}

// A log or bundle past 4 GB: a 32-bit size or offset would wrap onto the file's first bytes.
TEST(PortedUnits, SizesAndPositionedReadsPastFourGigabytes) {
  Scratch scratch;
  const fs::path file = scratch.path() / fs::path(u8"journal ✓.log");
  write(file, "head");
  constexpr std::uint64_t four_gb = std::uint64_t{1} << 32;
  fs::resize_file(file, four_gb + 4);  // sparse: no disk space is used
  const FileDescriptor opened(open_file(file, FileOpen::read));
  ASSERT_TRUE(opened.ok());
  const int fd = opened.get();
  EXPECT_EQ(file_size(fd), static_cast<long long>(four_gb + 4));
  const auto status = file_status(fd);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->regular);
  EXPECT_EQ(status->links, 1u);
  EXPECT_EQ(status->size, four_gb + 4);
  std::string at_end(8, 'x');
  EXPECT_EQ(read_at(fd, at_end.data(), at_end.size(), four_gb), 4);
  EXPECT_EQ(at_end.substr(0, 4), std::string(4, '\0'));
  EXPECT_EQ(read_at(fd, at_end.data(), at_end.size(), four_gb + 4), 0);
  std::string start(4, 'x');
  EXPECT_EQ(read_at(fd, start.data(), start.size(), 0), 4);
  EXPECT_EQ(start, "head");
}

// Restores the time zone the tests found.
class PinnedTimeZone {
 public:
  explicit PinnedTimeZone(const std::string& tz) {
    if (const char* before = std::getenv("TZ")) before_ = before;
    followed_ = testing::ported::pin_time_zone(tz);
  }
  ~PinnedTimeZone() { testing::ported::pin_time_zone(before_); }
  // False when the C runtime does not follow the text's daylight-saving rules.
  bool followed() const { return followed_; }

 private:
  bool followed_ = false;
  std::optional<std::string> before_;
};

struct Calendar {
  int year, month, day, hour, minute, second, weekday, yearday;
};

void expect_calendar(const std::optional<std::tm>& tm, const Calendar& want, const std::string& label) {
  ASSERT_TRUE(tm.has_value()) << label;
  EXPECT_EQ(tm->tm_year + 1900, want.year) << label;
  EXPECT_EQ(tm->tm_mon + 1, want.month) << label;
  EXPECT_EQ(tm->tm_mday, want.day) << label;
  EXPECT_EQ(tm->tm_hour, want.hour) << label;
  EXPECT_EQ(tm->tm_min, want.minute) << label;
  EXPECT_EQ(tm->tm_sec, want.second) << label;
  EXPECT_EQ(tm->tm_wday, want.weekday) << label;
  EXPECT_EQ(tm->tm_yday, want.yearday) << label;
}

TEST(PortedUnits, CalendarTimeInUtcAndInAPinnedZone) {
  const struct {
    std::time_t t;
    Calendar utc;
    Calendar plus_5_30;  // local time at UTC+5:30, a zone with no daylight saving time
  } cases[] = {
      {0, {1970, 1, 1, 0, 0, 0, 4, 0}, {1970, 1, 1, 5, 30, 0, 4, 0}},
      // The leap day's last second, and the next day's first in the zone ahead.
      {1709251199, {2024, 2, 29, 23, 59, 59, 4, 59}, {2024, 3, 1, 5, 29, 59, 5, 60}},
      // Past 2038: a 64-bit time.
      {2524608000, {2050, 1, 1, 0, 0, 0, 6, 0}, {2050, 1, 1, 5, 30, 0, 6, 0}},
      // A year's last day, and the new year already in the zone ahead.
      {1798761599, {2026, 12, 31, 23, 59, 59, 4, 364}, {2027, 1, 1, 5, 29, 59, 5, 0}},
  };
  PinnedTimeZone zone("IST-5:30");
  for (const auto& c : cases) {
    const std::string label = std::to_string(c.t);
    expect_calendar(time_util::utc_calendar(c.t), c.utc, "UTC " + label);
    expect_calendar(time_util::local_calendar(c.t), c.plus_5_30, "UTC+5:30 " + label);
  }
}

// US daylight saving rules, written out: the clocks go forward at 2:00 on the second Sunday of March and
// back at 2:00 on the first Sunday of November. Only a C runtime that takes the rules from TZ can be
// pinned to them (not the Windows one, whose dates come from the system's zone).
TEST(PortedUnits, LocalTimeAcrossDaylightSavingEdges) {
  const struct {
    std::time_t t;
    int hour, minute, isdst;
  } cases[] = {
      {1772953199, 1, 59, 0},  // 2026-03-08 06:59:59 UTC: the last second of standard time
      {1772953200, 3, 0, 1},   // one second later: 2:00 never happens
      {1793512799, 1, 59, 1},  // 2026-11-01 05:59:59 UTC: the last second of summer time
      {1793512800, 1, 0, 0},   // one second later: 1:00 again
  };
  PinnedTimeZone zone("EST5EDT,M3.2.0/2,M11.1.0/2");
  if (!zone.followed()) GTEST_SKIP() << "this C runtime takes no daylight-saving rules from TZ";
  for (const auto& c : cases) {
    const auto tm = time_util::local_calendar(c.t);
    ASSERT_TRUE(tm.has_value()) << c.t;
    EXPECT_EQ(tm->tm_hour, c.hour) << c.t;
    EXPECT_EQ(tm->tm_min, c.minute) << c.t;
    EXPECT_EQ(tm->tm_isdst, c.isdst) << c.t;
  }
}

TEST(PortedUnits, TheHandOverMessageIsReadStrictlyAndRefusedClearly) {
  const std::vector<std::string> args = {"vellorand", "--profil=Zoë Ångström", ""};
  const auto line = shell::handover::encode(args, "C:\\Users\\zoë\\dossier à blanc");
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1);  // one line, whatever the arguments hold
  const auto back = shell::handover::decode(line.substr(0, line.size() - 1));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value().args, args);
  EXPECT_EQ(back.value().cwd, "C:\\Users\\zoë\\dossier à blanc");

  const struct {
    const char* line;
    const char* error_mentions;
  } refused[] = {
      {"", "malformed"},
      {"not json", "malformed"},
      {"[\"vellorand\"]", "not a JSON object"},
      {"{\"args\": [\"vellorand\"]}", "\"cwd\""},
      {"{\"cwd\": \"/\"}", "\"args\""},
      {"{\"args\": \"vellorand\", \"cwd\": \"/\"}", "malformed"},
      {"{\"args\": [1, 2], \"cwd\": \"/\"}", "malformed"},
      {"{\"args\": [], \"cwd\": 7}", "malformed"},
      {"{\"args\": [], \"args\": [], \"cwd\": \"/\"}", "malformed"},  // a duplicate key
  };
  for (const auto& c : refused) {
    const auto decoded = shell::handover::decode(c.line);
    ASSERT_FALSE(decoded.ok()) << c.line;
    EXPECT_NE(decoded.error().find(c.error_mentions), std::string::npos) << c.line << ": " << decoded.error();
  }
  EXPECT_FALSE(shell::handover::accept(std::nullopt).has_value());
  EXPECT_FALSE(shell::handover::accept(std::string("{")).has_value());
}

TEST(PortedUnits, InstanceNamesAreSafeAndBounded) {
  using shell::handover::safe_name;
  EXPECT_EQ(safe_name("com.vellorand.desktop", 64), "com.vellorand.desktop");
  EXPECT_EQ(safe_name("com.vellorand/desk top\\dév", 64), "com.vellorand_desk_top_d__v");
  const std::string long_id(300, 'x');
  const auto hashed = safe_name(long_id, 64);
  EXPECT_EQ(hashed.rfind("vellorand-", 0), 0u);
  EXPECT_EQ(hashed.size(), 26u);
  EXPECT_EQ(hashed, safe_name(long_id, 64));        // stable for the same identifier
  EXPECT_NE(hashed, safe_name(long_id + "y", 64));  // and apart for another
}

}  // namespace
}  // namespace vellorand
