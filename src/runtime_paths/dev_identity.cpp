/*
 * Works out whether the process runs in development mode and what follows from that. The decision
 * combines the scanned arguments with two switches; a write-once cell then holds it, and readers
 * get a copy, or the default before anything is stored. The application identifier is derived from
 * the identity and varies with the profile root. The option scan and the argument conversion also
 * serve the storage-path resolution.
 */
#include "runtime_paths/dev_identity.h"

#include <filesystem>

#include "base/env.h"
#include "base/ids.h"
#include "base/once_cell.h"
#include "base/utf8.h"

namespace vellorand::runtime_paths {

namespace {

constexpr std::string_view kProfileRootOption = "--vellorand-profile-root";
constexpr std::string_view kDevShortcutsOption = "--vellorand-dev-shortcuts";

OnceCell<DevIdentity>& cell() {
  static auto* instance = new OnceCell<DevIdentity>();  // never destroyed: threads may read it during exit
  return *instance;
}

}  // namespace

std::string_view to_string(DevIdentitySource source) {
  return source == DevIdentitySource::EnvVar ? "EnvVar" : "ProfileRoot";
}

DevIdentity dev_identity() {
  return cell().get().value_or(DevIdentity{});
}

bool set_dev_identity(DevIdentity identity) {
  return cell().set(std::move(identity));
}

std::string profile_identifier(const DevIdentity& identity, std::string_view identifier) {
  if (!identity.dev) return std::string(identifier);
  if (!identity.profile_root) return std::string(identifier) + ".dev";
  std::string root(env::trim_unicode(*identity.profile_root));
  for (char& c : root) {
    // With both separators alike and case folded below, "C:\Work\" and "c:/work" give the same
    // suffix.
    if (c == '\\') c = '/';
  }
  while (!root.empty() && root.back() == '/') root.pop_back();
  root = env::ascii_lower(root);
  const std::uint64_t hash = ids::fnv1a64(root);
  // The two halves are XORed down to 32 bits, which is eight hex digits: 0x0123456789abcdef gives
  // 0x01234567 ^ 0x89abcdef = 0x88888888.
  const auto folded = static_cast<std::uint32_t>((hash >> 32) ^ (hash & 0xffffffffULL));
  return std::string(identifier) + ".dev-" + ids::hex(folded, 8);
}

std::vector<std::optional<std::string>> scan_options(std::span<const std::string> args,
                                                     std::span<const std::string_view> options) {
  std::vector<std::optional<std::string>> values(options.size());
  std::size_t i = 1;  // the program path is never an option
  while (i < args.size()) {
    const std::string_view arg = args[i];
    std::size_t step = 1;
    for (std::size_t k = 0; k < options.size(); ++k) {
      const std::string_view option = options[k];
      if (arg.size() > option.size() && arg.starts_with(option) && arg[option.size()] == '=') {
        const std::string_view value = env::trim_unicode(arg.substr(option.size() + 1));
        // A blank joined value does not overwrite one found earlier: "--opt=a" then "--opt=" keeps
        // "a".
        if (!value.empty()) {
          values[k] = std::string(value);
          break;
        }
      }
      if (arg == option && i + 1 < args.size()) {
        const std::string_view value = env::trim_unicode(args[i + 1]);
        if (!value.empty()) {
          values[k] = std::string(value);
          // The value is skipped as well, so it is not scanned as an option in its own right.
          step = 2;
          break;
        }
      }
    }
    i += step;
  }
  return values;
}

DevIdentity decide_dev_identity(std::span<const std::string> args,
                                const std::optional<std::string>& dev_switch,
                                const std::optional<std::string>& dev_shortcuts_switch) {
  const std::string_view profile_option[] = {kProfileRootOption};
  std::optional<std::string> root = scan_options(args, profile_option)[0];
  bool shortcuts_flag = false;
  for (std::size_t i = 1; i < args.size(); ++i)
    shortcuts_flag = shortcuts_flag || args[i] == kDevShortcutsOption;

  // Three outcomes matter here: true turns development mode on, false turns it off even when a
  // profile root is given, and no value leaves the choice to the profile root.
  const std::optional<bool> dev_word = dev_switch ? env::parse_bool_flag(*dev_switch) : std::nullopt;
  DevIdentity identity;
  if (dev_word == true) {
    identity.dev = true;
    identity.reason = DevIdentitySource::EnvVar;
    identity.profile_root = std::move(root);
  } else if (!dev_word.has_value() && root) {
    identity.dev = true;
    identity.reason = DevIdentitySource::ProfileRoot;
    identity.profile_root = std::move(root);
  } else {
    return DevIdentity{};
  }
  // Development mode reverses the default: global shortcuts stay off unless the flag or the switch
  // asks for them.
  identity.global_shortcuts =
      shortcuts_flag || (dev_shortcuts_switch && env::parse_bool_flag(*dev_shortcuts_switch) == true);
  return identity;
}

std::string argument_text(std::string_view native) {
  return std::string(env::trim_unicode(utf8::lossy(native)));
}

std::vector<std::string> collect_process_args() {
  std::vector<std::string> args;
  for (const auto& native : native_process_args()) args.push_back(argument_text(native));
  return args;
}

}  // namespace vellorand::runtime_paths
