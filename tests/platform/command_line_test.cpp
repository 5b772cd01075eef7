#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace vellorand::platform {
namespace {

TEST(WindowsCommandLine, QuotesEachArgumentSoTheParserGivesItBack) {
  const struct {
    std::string argument;
    std::string quoted;
  } cases[] = {
      {"plain", "plain"},
      {"C:\\path\\file.txt", "C:\\path\\file.txt"},  // backslashes without a quote stay as they are
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"\"", "\"\\\"\""},
      {"C:\\dir with\\", "\"C:\\dir with\\\\\""},  // a trailing backslash must not escape the closing quote
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},          // two backslashes and a quote: doubled, then the escape
      {"a\\b c", "\"a\\b c\""},
      {"& del *", "\"& del *\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_windows_argument(c.argument), c.quoted) << c.argument;
  }
}

TEST(WindowsCommandLine, ProgramFirstThenTheQuotedArguments) {
  EXPECT_EQ(windows_command_line("powershell.exe", {"-NoProfile", "-Command", "Get-Date; exit 2"}),
            "powershell.exe -NoProfile -Command \"Get-Date; exit 2\"");
  EXPECT_EQ(windows_command_line("C:\\Program Files\\x.exe", {}), "\"C:\\Program Files\\x.exe\"");
  EXPECT_EQ(windows_command_line("", {"a"}), "\"\" a");
  // The program's token takes no escapes: a quote in it cannot be written.
  EXPECT_EQ(windows_command_line("bad\"name.exe", {"a"}), std::nullopt);
}

}  // namespace
}  // namespace vellorand::platform
