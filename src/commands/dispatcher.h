// The command dispatcher: matches a page call against the command table, reads its arguments (the one
// place where command arguments are read), runs a synchronous body in place on the main thread or an
// asynchronous one as a task, and answers the call with the body's value or error text.
//
// Bodies are registered by name, all of them from commands/register_commands.cpp; a table name with no
// body yet is answered "Command <name> not found", like a name outside the table.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>
#include <vector>

#include "base/json_io.h"
#include "base/result.h"
#include "base/tasks.h"
#include "commands/command_table.h"
#include "shell/shell.h"

namespace vellorand::commands {

using ProfileIdMap = std::map<std::string, std::optional<std::uint64_t>>;
using StringMap = std::map<std::string, std::string>;

// The arguments of one call as read against its table row. Asking for a key the row does not have,
// or with another type, is a programming error (std::logic_error, answered as the call's error).
class CommandArgs {
 public:
  using Value =
      std::variant<std::monostate, bool, std::string, std::int64_t, std::uint64_t, std::vector<std::string>,
                   std::vector<std::int64_t>, StringMap, ProfileIdMap, std::any>;

  const std::string& string(std::string_view key) const { return get<std::string>(key); }
  std::optional<std::string> opt_string(std::string_view key) const { return opt<std::string>(key); }
  bool boolean(std::string_view key) const { return get<bool>(key); }
  std::optional<bool> opt_bool(std::string_view key) const { return opt<bool>(key); }
  std::int64_t i64(std::string_view key) const { return get<std::int64_t>(key); }
  std::optional<std::int64_t> opt_i64(std::string_view key) const { return opt<std::int64_t>(key); }
  std::uint64_t u64(std::string_view key) const { return get<std::uint64_t>(key); }
  std::optional<std::uint64_t> opt_u64(std::string_view key) const { return opt<std::uint64_t>(key); }
  std::uint32_t u32(std::string_view key) const {
    return static_cast<std::uint32_t>(get<std::uint64_t>(key));
  }
  std::uint16_t u16(std::string_view key) const {
    return static_cast<std::uint16_t>(get<std::uint64_t>(key));
  }
  const std::vector<std::string>& strings(std::string_view key) const {
    return get<std::vector<std::string>>(key);
  }
  std::optional<std::vector<std::string>> opt_strings(std::string_view key) const {
    return opt<std::vector<std::string>>(key);
  }
  const std::vector<std::int64_t>& i64s(std::string_view key) const {
    return get<std::vector<std::int64_t>>(key);
  }
  const StringMap& string_map(std::string_view key) const { return get<StringMap>(key); }
  const ProfileIdMap& profile_id_map(std::string_view key) const { return get<ProfileIdMap>(key); }
  template <class T>
  const T& record(std::string_view key) const {
    const auto* value = std::any_cast<T>(&get<std::any>(key));
    if (value == nullptr) throw std::logic_error(mismatch(key));
    return *value;
  }
  // nullptr when the optional record was not given.
  template <class T>
  const T* opt_record(std::string_view key) const {
    const Value& v = find(key);
    if (std::holds_alternative<std::monostate>(v)) return nullptr;
    return &record<T>(key);
  }
  bool has(std::string_view key) const;

  // Filled by the dispatcher.
  void set(std::string key, Value value) { values_[std::move(key)] = std::move(value); }
  void set_command(std::string command) { command_ = std::move(command); }

 private:
  const Value& find(std::string_view key) const;
  std::string mismatch(std::string_view key) const;
  template <class T>
  const T& get(std::string_view key) const {
    const auto* v = std::get_if<T>(&find(key));
    if (v == nullptr) throw std::logic_error(mismatch(key));
    return *v;
  }
  template <class T>
  std::optional<T> opt(std::string_view key) const {
    const Value& v = find(key);
    if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
    return get<T>(key);
  }

  std::string command_;
  std::map<std::string, Value, std::less<>> values_;
};

struct CommandContext {
  shell::Shell& shell;
  std::string_view command;
  std::string window;  // label of the calling window

  // The registered state, or the shell's "state not managed" error for this command.
  template <class T>
  Result<std::shared_ptr<T>> state() const {
    return shell.state<T>(command);
  }
};

// A value (a record in its declared member order) or the error text that rejects the call.
using CommandResult = Result<json::OrderedJson>;
using CommandBody = std::function<CommandResult(const CommandContext& context, const CommandArgs& args)>;

// A state the body needs registered before its arguments are read.
struct StateRequirement {
  std::type_index type;
};
template <class T>
StateRequirement needs_state() {
  return {std::type_index(typeid(T))};
}

// Reads one record from the page's JSON; throws json::JsonError with a message naming the record.
using RecordReaderFn = std::function<std::any(const json::Json& value)>;

class Dispatcher {
 public:
  explicit Dispatcher(shell::Shell& shell, TaskRuntime& runtime = TaskRuntime::global());

  // Fails for a name outside the table, a name registered twice, or a record argument whose reader
  // is not registered yet.
  Result<void> register_command(std::string_view name, CommandBody body,
                                std::vector<StateRequirement> states = {});
  void register_record(std::string_view name, RecordReaderFn reader);
  template <class T>
  void register_record(std::string_view name, std::function<T(const json::Json&)> reader) {
    register_record(
        name, [reader = std::move(reader)](const json::Json& value) -> std::any { return reader(value); });
  }
  bool has_body(std::string_view name) const;

  // The shell's invoke handler (main thread). False, with the invocation untouched, for a name that
  // is not in the table or has no body; true once the call is taken (answered now or by its task).
  bool invoke(shell::Invocation& invocation);

  // The argument reading of one call: its error text is the call's rejection.
  // A key repeated in an argument it reads is that argument's error; repeats elsewhere are ignored.
  static Result<CommandArgs> read_args(const CommandSpec& spec,
                                       const std::map<std::string, RecordReaderFn>& records,
                                       const std::variant<json::Json, shell::Bytes>& payload,
                                       const std::vector<json::KeyPath>& duplicate_keys = {});

 private:
  struct Entry {
    CommandBody body;
    std::vector<StateRequirement> states;
    std::map<std::string, RecordReaderFn> records;  // the readers of this command's record arguments
  };
  static void execute(shell::Shell& shell, const CommandSpec& spec, const Entry& entry,
                      shell::Invocation& call);

  shell::Shell& shell_;
  TaskRuntime& runtime_;
  mutable std::mutex mutex_;  // guards bodies_, records_
  std::map<std::string, std::shared_ptr<const Entry>, std::less<>> bodies_;
  std::map<std::string, RecordReaderFn, std::less<>> records_;
};

}  // namespace vellorand::commands
