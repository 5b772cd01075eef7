#include "commands/dispatcher.h"

#include <algorithm>
#include <iterator>

#include "base/log.h"
#include "base/panic.h"

namespace vellorand::commands {

namespace {

using json::Json;

std::string wrap(std::string_view key, std::string_view command, const std::string& detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + detail;
}

CommandArgs::Value read_value(const ArgSpec& arg, const Json& value,
                              const std::map<std::string, RecordReaderFn>& records) {
  switch (arg.type) {
    case ArgType::String:
      return json::read<std::string>(value);
    case ArgType::Bool:
      return json::read<bool>(value);
    case ArgType::I64:
      return json::read<std::int64_t>(value);
    case ArgType::U64:
      return json::read<std::uint64_t>(value);
    case ArgType::U32:
      return static_cast<std::uint64_t>(json::read<std::uint32_t>(value));
    case ArgType::U16:
      return static_cast<std::uint64_t>(json::read<std::uint16_t>(value));
    case ArgType::Strings:
      return json::read<std::vector<std::string>>(value);
    case ArgType::I64s:
      return json::read<std::vector<std::int64_t>>(value);
    case ArgType::StringMap:
      return json::read<StringMap>(value);
    case ArgType::ProfileIdMap:
      return json::read<ProfileIdMap>(value);
    case ArgType::Record: {
      auto it = records.find(std::string(arg.record));
      if (it == records.end()) throw std::logic_error("no reader for record " + std::string(arg.record));
      return it->second(value);
    }
  }
  throw std::logic_error("unknown argument type");
}

// The commands that start or stop a recording. They run on the recording lane, which the service
// commands never occupy, so a stalled service cannot hold back a dictation's start or stop (they still
// await their own requests there).
constexpr std::string_view kRecordingLaneCommands[] = {
    "start_recording_workflow",
    "stop_recording_workflow",
    "start_voice_transcription",
    "stop_voice_transcription",
    "toggle_voice_transcription_for_profile",
    "stop_active_recording",
    "trigger_text_action",
};

TaskLane lane_of(std::string_view command) {
  return std::find(std::begin(kRecordingLaneCommands), std::end(kRecordingLaneCommands), command) !=
                 std::end(kRecordingLaneCommands)
             ? TaskLane::recording
             : TaskLane::service;
}

// The synchronous commands that act on the program's windows and read back what they did: quick, and
// they need the window thread, so they run in place. Every other synchronous command may wait (on the
// insertion executor, a database, a device, a program it starts) and runs off that thread: the thread
// also carries every page message, which would wait behind it.
constexpr std::string_view kWindowThreadCommands[] = {
    "focus_main_window", "set_badge_visible", "badge_reload", "badge_start_drag", "badge_center",
};

bool runs_on_window_thread(std::string_view command) {
  return std::find(std::begin(kWindowThreadCommands), std::end(kWindowThreadCommands), command) !=
         std::end(kWindowThreadCommands);
}

}  // namespace

// ---- Dispatcher

Dispatcher::Dispatcher(shell::Shell& shell, TaskRuntime& runtime) : shell_(shell), runtime_(runtime) {}

Dispatcher::~Dispatcher() {
  // Calls still queued are dropped (their pages are told), not run after the program has ended.
  closing_ = true;
  synchronous_.shutdown();
}

void Dispatcher::register_record(std::string_view name, RecordReaderFn reader) {
  std::lock_guard lock(mutex_);
  records_[std::string(name)] = std::move(reader);
}

Result<void> Dispatcher::register_command(std::string_view name, CommandBody body,
                                          std::vector<StateRequirement> states) {
  const CommandSpec* spec = find_command(name);
  if (spec == nullptr) return Err{"no command named " + std::string(name) + " in the command table"};
  auto entry = std::make_shared<Entry>();
  entry->body = std::move(body);
  entry->states = std::move(states);
  std::lock_guard lock(mutex_);
  for (const auto& arg : spec->args) {
    if (arg.type != ArgType::Record) continue;
    auto it = records_.find(arg.record);
    if (it == records_.end()) {
      return Err{"command " + std::string(name) + " needs the reader of record " + std::string(arg.record)};
    }
    entry->records[std::string(arg.record)] = it->second;
  }
  if (!bodies_.emplace(std::string(name), std::move(entry)).second) {
    return Err{"command " + std::string(name) + " is already registered"};
  }
  return {};
}

bool Dispatcher::has_body(std::string_view name) const {
  std::lock_guard lock(mutex_);
  return bodies_.find(name) != bodies_.end();
}

Result<CommandArgs> Dispatcher::read_args(const CommandSpec& spec,
                                          const std::map<std::string, RecordReaderFn>& records,
                                          const std::variant<Json, shell::Bytes>& payload,
                                          const json::MemberRepeats& duplicate_keys) {
  CommandArgs args;
  args.set_command(std::string(spec.name));
  const Json* object = std::get_if<Json>(&payload);
  for (const ArgSpec& arg : spec.args) {
    if (object == nullptr) {
      return Err{wrap(arg.key, spec.name,
                      "command " + std::string(spec.name) + " expected a value for key " +
                          std::string(arg.key) + " but the IPC call used a bytes payload")};
    }
    const Json* value = nullptr;
    if (object->is_object()) {
      auto it = object->find(arg.key);
      if (it != object->end()) value = &*it;
    }
    if (value == nullptr || (value->is_null() && arg.optional)) {
      if (!arg.optional) {
        return Err{
            wrap(arg.key, spec.name,
                 "command " + std::string(spec.name) + " missing required key " + std::string(arg.key))};
      }
      args.set(std::string(arg.key), std::monostate{});
      continue;
    }
    if (const auto repeat = duplicate_keys.find(arg.key); repeat != duplicate_keys.end())
      return Err{wrap(arg.key, spec.name, "duplicate field `" + repeat->second + "`")};
    try {
      args.set(std::string(arg.key), read_value(arg, *value, records));
    } catch (const json::JsonError& e) {
      return Err{wrap(arg.key, spec.name, e.what())};
    }
  }
  return args;
}

void Dispatcher::execute(shell::Shell& shell, const CommandSpec& spec, const Entry& entry,
                         shell::Invocation& call) {
  try {
    for (const auto& required : entry.states) {
      if (!shell.states().has(required.type)) {
        call.reply.reject(shell::StateRegistry::not_managed_text(spec.name));
        return;
      }
    }
    auto args = read_args(spec, entry.records, call.payload, call.duplicate_keys);
    if (!args.ok()) {
      call.reply.reject(args.error());
      return;
    }
    const CommandContext context{shell, spec.name, call.window};
    auto result = entry.body(context, args.value());
    if (result.ok()) {
      call.reply.resolve(std::move(result).value());
    } else {
      call.reply.reject(result.error());
    }
  } catch (...) {
    // A body's fault ends only this call; the page gets the fault's text.
    const std::string text = panic::current_exception_text();
    panic::report_panic("command " + std::string(spec.name), text);
    call.reply.reject(text);
  }
}

bool Dispatcher::invoke(shell::Invocation& invocation) {
  const CommandSpec* spec = find_command(invocation.command);
  if (spec == nullptr) return false;
  std::shared_ptr<const Entry> entry;
  {
    std::lock_guard lock(mutex_);
    auto it = bodies_.find(spec->name);
    if (it == bodies_.end()) return false;
    entry = it->second;
  }
  if (spec->kind == CommandKind::Sync && runs_on_window_thread(spec->name)) {
    execute(shell_, *spec, *entry, invocation);
    return true;
  }
  auto call = std::make_shared<shell::Invocation>(std::move(invocation));
  if (spec->kind == CommandKind::Sync) {
    synchronous_.post([this, spec, entry, call] {
      if (closing_) return;
      panic::run_guarded("command " + std::string(spec->name),
                         [&] { execute(shell_, *spec, *entry, *call); });
    });
    return true;
  }
  runtime_.spawn(
      "command " + std::string(spec->name),
      [shell = &shell_, spec, entry, call] { execute(*shell, *spec, *entry, *call); }, lane_of(spec->name));
  return true;
}

}  // namespace vellorand::commands
