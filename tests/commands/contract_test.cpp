// The page's typed command list against the command table and the dispatcher that start-up fills: a
// name, an argument key or a kind that differs on the two sides only shows up at run time, as a
// "Command ... not found" or a missing-argument refusal in front of the user.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "commands/command_table.h"
#include "support/command_registry.h"
#include "support/source_dir.h"

namespace vellorand::commands {
namespace {

struct PageArg {
  bool may_be_absent = false;  // `key?:` or a type that admits null
};

struct PageCommand {
  std::string kind;  // "sync" or "async"
  std::map<std::string, PageArg> args;
  bool page_calls = false;
};

using PageContract = std::map<std::string, PageCommand>;

// The contract's text with comments blanked, so a word in a comment is never read as a member.
std::string without_comments(const std::string& source) {
  std::string out = source;
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    if (out[i] == '\'' || out[i] == '"') {
      const auto close = out.find(out[i], i + 1);
      if (close == std::string::npos) break;
      i = close;
      continue;
    }
    if (out[i] != '/' || (out[i + 1] != '/' && out[i + 1] != '*')) continue;
    const bool line = out[i + 1] == '/';
    const auto end = line ? out.find('\n', i) : out.find("*/", i + 2);
    const auto stop = end == std::string::npos ? out.size() : (line ? end : end + 2);
    for (auto j = i; j < stop; ++j) {
      if (out[j] != '\n') out[j] = ' ';
    }
    i = stop - 1;
  }
  return out;
}

bool opens(char c) {
  return c == '{' || c == '(' || c == '[' || c == '<';
}
bool closes(char c) {
  return c == '}' || c == ')' || c == ']' || c == '>';
}
bool word_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// The text from `from` up to the first of `stops` at nesting depth 0 (an arrow's '>' does not close).
std::size_t scan_to(const std::string& text, std::size_t from, const std::string& stops) {
  int depth = 0;
  for (auto i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (depth == 0 && stops.find(c) != std::string::npos) return i;
    if (opens(c)) ++depth;
    if (closes(c) && !(c == '>' && i > 0 && text[i - 1] == '=')) --depth;
  }
  return text.size();
}

bool admits_null(const std::string& type) {
  std::string word;
  int depth = 0;
  for (const char c : type + " ") {
    if (opens(c)) ++depth;
    if (closes(c)) --depth;
    if (word_char(c)) {
      word += c;
      continue;
    }
    if (depth == 0 && word == "null") return true;
    word.clear();
  }
  return false;
}

// `{ a: T; b?: U }` → its keys.
std::map<std::string, PageArg> object_keys(const std::string& object) {
  std::map<std::string, PageArg> keys;
  std::size_t i = object.find('{') + 1;
  while (i < object.size()) {
    while (i < object.size() && !word_char(object[i])) ++i;
    const auto name_start = i;
    while (i < object.size() && word_char(object[i])) ++i;
    if (i == name_start) break;
    PageArg arg;
    const std::string name = object.substr(name_start, i - name_start);
    if (i < object.size() && object[i] == '?') {
      arg.may_be_absent = true;
      ++i;
    }
    const auto type_end = scan_to(object, i + 1, ";}");
    arg.may_be_absent = arg.may_be_absent || admits_null(object.substr(i + 1, type_end - i - 1));
    keys.emplace(name, arg);
    i = type_end + 1;
  }
  return keys;
}

// The members of `export interface <name> { … }`, each `name: SyncCommand<Args, Reply>` or AsyncCommand.
void read_interface(const std::string& source, const std::string& interface, bool page_calls,
                    PageContract& into) {
  const std::string opening = "export interface " + interface + " {";
  const auto start = source.find(opening);
  ASSERT_NE(start, std::string::npos) << "no `" << opening << "` in contract.ts";
  const auto body = start + opening.size();
  const auto body_end = scan_to(source, body, "}");
  std::size_t i = body;
  while (i < body_end) {
    while (i < body_end && !word_char(source[i])) ++i;
    const auto name_start = i;
    while (i < body_end && word_char(source[i])) ++i;
    if (i == name_start) break;
    const std::string name = source.substr(name_start, i - name_start);
    const auto member_end = scan_to(source, i, ";");
    const std::string member = source.substr(i, member_end - i);
    i = member_end + 1;
    PageCommand command;
    command.page_calls = page_calls;
    std::string alias;
    for (const auto* kind : {"SyncCommand<", "AsyncCommand<"}) {
      if (member.find(kind) != std::string::npos) alias = kind;
    }
    if (alias.empty()) {
      ADD_FAILURE() << name << ": not written as SyncCommand<Args, Reply> or AsyncCommand<Args, Reply>";
      continue;
    }
    command.kind = alias == "SyncCommand<" ? "sync" : "async";
    const auto args_start = member.find(alias) + alias.size();
    const auto args_end = scan_to(member, args_start, ",");
    const std::string args = member.substr(args_start, args_end - args_start);
    if (args.find('{') != std::string::npos) command.args = object_keys(args);
    EXPECT_TRUE(into.emplace(name, command).second) << name << ": named twice in contract.ts";
  }
}

PageContract read_contract() {
  std::ifstream in(std::string(vellorand::testing::source_dir()) + "/../frontend/src/ipc/contract.ts");
  std::stringstream text;
  text << in.rdbuf();
  const std::string source = without_comments(text.str());
  PageContract contract;
  read_interface(source, "Commands", true, contract);
  read_interface(source, "ProgramCommands", false, contract);
  return contract;
}

TEST(CommandContract, ThePageAndTheProgramNameTheSameCommandsKeysAndKinds) {
  const auto contract = read_contract();
  ASSERT_FALSE(contract.empty()) << "no command read from frontend/src/ipc/contract.ts";

  for (const auto& spec : command_table()) {
    const std::string name(spec.name);
    SCOPED_TRACE(name);
    const auto page = contract.find(name);
    if (page == contract.end()) {
      ADD_FAILURE() << "in the program's table, missing from contract.ts";
      continue;
    }
    EXPECT_EQ(page->second.kind, spec.kind == CommandKind::Sync ? "sync" : "async");
    std::set<std::string> program_keys;
    for (const auto& arg : spec.args) {
      const std::string key(arg.key);
      program_keys.insert(key);
      const auto sent = page->second.args.find(key);
      if (sent == page->second.args.end()) {
        ADD_FAILURE() << "the program reads `" << key << "`, the page does not send it";
      } else if (!arg.optional && sent->second.may_be_absent) {
        ADD_FAILURE() << "`" << key
                      << "` is required by the program, but the page may leave it out or send null";
      }
    }
    for (const auto& [key, arg] : page->second.args) {
      EXPECT_TRUE(program_keys.count(key) != 0)
          << "the page sends `" << key << "`, the program never reads it";
    }
  }
  for (const auto& [name, command] : contract) {
    EXPECT_NE(find_command(name), nullptr) << name << ": in contract.ts, not a command of the program";
  }
}

TEST(CommandContract, EveryCommandThePageCallsHasABody) {
  testing::CommandRegistry registry;
  for (const auto& [name, command] : read_contract()) {
    if (!command.page_calls) continue;
    EXPECT_TRUE(registry.dispatcher().has_body(name)) << name << ": the page calls it, but it has no body";
  }
}

}  // namespace
}  // namespace vellorand::commands
