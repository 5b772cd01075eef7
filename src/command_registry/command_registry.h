// What a module needs to register its own commands: the typed arguments of a call, the call's context, the
// result a body returns, and the registry the bodies go into (the dispatcher in commands/ implements it).
// It stands just above the shell, so every module from audio/ up can register its bodies beside its code;
// a body that needs the application state reaches it through a Reach the switchboard hands in.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include "base/json_io.h"
#include "base/result.h"
#include "shell/shell.h"

namespace vellorand::command_registry {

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

// Where bodies and record readers are registered.
class CommandRegistry {
 public:
  virtual ~CommandRegistry() = default;
  // Fails for a name outside the table, a name registered twice, or a record argument whose reader
  // is not registered yet.
  virtual Result<void> register_command(std::string_view name, CommandBody body,
                                        std::vector<StateRequirement> states = {}) = 0;
  virtual void register_record(std::string_view name, RecordReaderFn reader) = 0;
  template <class T>
  void register_record(std::string_view name, std::function<T(const json::Json&)> reader) {
    register_record(
        name, [reader = std::move(reader)](const json::Json& value) -> std::any { return reader(value); });
  }
};

// A record reader from a plain reading function.
template <class T>
std::function<T(const json::Json&)> record_reader(T (*read)(const json::Json&)) {
  return [read](const json::Json& value) { return read(value); };
}

// A body's outcome as the call's answer: a map value, a record, or null for success without a value.
CommandResult reply(Result<json::Json> result);
CommandResult reply(Result<json::OrderedJson> result);
CommandResult reply(Result<void> result);

// How a body reaches the part of the application state it works on: the state the call needs registered,
// and a run that finds it for one call (or answers the call's error) and hands `View` to the body. The view
// lives for that call only.
template <class View>
struct Reach {
  using Body = std::function<CommandResult(View& view)>;
  StateRequirement requirement;
  std::function<CommandResult(const CommandContext& context, const Body& body)> run;
};

// Registers a module's bodies and keeps the first failure (a name registered twice), so that a module's
// register function reads as its list of commands.
class Registrar {
 public:
  explicit Registrar(CommandRegistry& registry) : registry_(registry) {}

  void plain(std::string_view name, CommandBody body) {
    keep(registry_.register_command(name, std::move(body)));
  }

  template <class View>
  void with(const Reach<View>& reach, std::string_view name,
            std::type_identity_t<std::function<CommandResult(View& view, const CommandArgs& args)>> body) {
    CommandBody wrapped = [run = reach.run, body = std::move(body)](const CommandContext& context,
                                                                    const CommandArgs& args) {
      return run(context, [&](View& view) { return body(view, args); });
    };
    keep(registry_.register_command(name, std::move(wrapped), {reach.requirement}));
  }

  CommandRegistry& registry() { return registry_; }
  Result<void> outcome() const { return outcome_; }

 private:
  void keep(Result<void> registered) {
    if (!registered.ok() && outcome_.ok()) outcome_ = registered;
  }

  CommandRegistry& registry_;
  Result<void> outcome_;
};

}  // namespace vellorand::command_registry
