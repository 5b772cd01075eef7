// The page's typed command list against the dispatcher that start-up fills: every command the page can
// call must reach a body, or the page would only ever see "Command ... not found".
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "commands/command_table.h"
#include "support/command_registry.h"

namespace vellorand::commands {
namespace {

// Commands the page already names whose bodies are still being built; a name that gains a body must
// leave this list.
const std::set<std::string> kAwaitingBodies = {};

// The members of `interface Commands`: names at the interface's own brace depth, followed by ':'.
std::set<std::string> page_commands() {
  std::ifstream in(std::string(VELLORAND_TEST_SOURCE_DIR) + "/../frontend/src/ipc/contract.ts");
  std::stringstream text;
  text << in.rdbuf();
  const std::string source = text.str();
  const std::string opening = "export interface Commands {";
  const auto start = source.find(opening);
  if (start == std::string::npos) return {};
  std::set<std::string> names;
  int depth = 1;
  std::string word;
  for (std::size_t i = start + opening.size(); i < source.size() && depth > 0; ++i) {
    const char c = source[i];
    if (c == '/' && i + 1 < source.size() && (source[i + 1] == '/' || source[i + 1] == '*')) {
      // A comment names no member.
      const bool line = source[i + 1] == '/';
      i = line ? source.find('\n', i) : source.find("*/", i + 2);
      if (i == std::string::npos) break;
      if (!line) ++i;
      word.clear();
      continue;
    }
    if (c == '{' || c == '(' || c == '[' || c == '<') ++depth;
    if (c == '}' || c == ')' || c == ']' || c == '>') --depth;
    if (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_') {
      word += c;
      continue;
    }
    if (c == ':' && depth == 1 && !word.empty()) names.insert(word);
    if (c != '?') word.clear();
  }
  return names;
}

TEST(CommandContract, EveryCommandThePageCallsHasABody) {
  const auto names = page_commands();
  ASSERT_FALSE(names.empty()) << "no command names read from frontend/src/ipc/contract.ts";
  testing::CommandRegistry registry;
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    EXPECT_NE(find_command(name), nullptr) << "not a command of the program";
    if (kAwaitingBodies.count(name) != 0) {
      EXPECT_FALSE(registry.dispatcher().has_body(name)) << "has a body now: remove it from kAwaitingBodies";
    } else {
      EXPECT_TRUE(registry.dispatcher().has_body(name)) << "the page calls it, but it has no body";
    }
  }
}

}  // namespace
}  // namespace vellorand::commands
