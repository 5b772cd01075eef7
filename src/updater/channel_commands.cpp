/*
 * Backs the page's two update commands, from the feed address to the started installer. A check
 * joins the feed base and the channel into one address, asks it for an update and leaves the
 * result in the pending slot. An install takes that result out of the slot, downloads it and
 * starts the installer, and puts it back if one of those steps fails, so it depends on an earlier
 * check that found something. Registration wraps both commands in one lookup that refuses packaged
 * builds, then finds the state and the updater service and fills in the flags for the call.
 */
#include "updater/channel_commands.h"

#include "base/env.h"
#include "base/log.h"
#include "base/utf8.h"
#include "settings/runtime_identity.h"
#include "settings/setting_groups.h"
#include "updater/updater.h"

namespace vellorand::updater {
namespace {

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// The configured first endpoint, trimmed and without trailing "/"; none when the document has none.
std::optional<std::string> configured_endpoint(const std::string& config_json) {
  // A missing key or a broken document that surfaces as an exception counts as no endpoint, so
  // feed_base falls back to the built-in base instead of failing the command.
  try {
    const auto document = json::parse_lenient(config_json);
    const auto& endpoints = document.at("plugins").at("updater").at("endpoints");
    if (!endpoints.is_array() || endpoints.empty() || !endpoints[0].is_string()) return std::nullopt;
    auto endpoint = without_trailing_slashes(std::string(env::trim_unicode(endpoints[0].get<std::string>())));
    if (endpoint.empty()) return std::nullopt;
    return endpoint;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string base_of(const std::string& endpoint) {
  for (std::string_view ending : {"/stable.json", "/beta.json"}) {
    if (endpoint.ends_with(ending)) return endpoint.substr(0, endpoint.size() - ending.size());
  }
  if (endpoint.ends_with(".json")) {
    if (const auto slash = endpoint.rfind('/'); slash != std::string::npos) return endpoint.substr(0, slash);
  }
  return endpoint;
}

json::OrderedJson metadata(const Update& update, const std::string& channel, bool allow_downgrades) {
  json::OrderedJson out = json::OrderedJson::object();
  out["channel"] = channel;
  out["allowDowngrades"] = allow_downgrades;
  out["currentVersion"] = update.current_version;
  out["version"] = update.version;
  // An absent date or body is written as null, so the reply has the same keys for every update.
  out["date"] = update.date ? json::OrderedJson(*update.date) : json::OrderedJson(nullptr);
  out["body"] = update.body ? json::OrderedJson(*update.body) : json::OrderedJson(nullptr);
  out["rawJson"] = update.raw_json;
  return out;
}

// The endpoint is the one option the two commands set differently: a check passes the channel's
// feed address, an install the update's download address. The comparator starts empty and is
// replaced only by a check that allows downgrades.
UpdaterOptions options_for(const UpdaterEnvironment& environment, std::string endpoint) {
  return UpdaterOptions{.pubkey = environment.settings.pubkey,
                        .endpoint = std::move(endpoint),
                        .install_mode = environment.settings.windows_install_mode,
                        .current_version = environment.current_version,
                        .comparator = nullptr,
                        .allow_loopback_http = environment.allow_loopback_http,
                        .download_pace = environment.download_pace,
                        .download_folder = environment.download_folder,
                        .downloads = environment.downloads};
}

// Replaces the slot's content; the lock's failure text otherwise.
Result<void> store_pending(PendingUpdateSlot& slot, std::optional<Update> update) {
  // When the lock fails, the slot keeps what it had. Passing nullopt empties it.
  auto pending = slot.lock();
  if (!pending.ok()) return Err{pending.error()};
  **pending = std::move(update);
  return {};
}

}  // namespace

std::string feed_base(const UpdaterEnvironment& environment) {
  std::optional<std::string> endpoint;
  if (environment.endpoint_override) {
    auto overridden =
        without_trailing_slashes(std::string(env::trim_unicode(*environment.endpoint_override)));
    // An override that is blank after trimming does not count, and the configuration is asked
    // next.
    if (!overridden.empty()) endpoint = std::move(overridden);
  }
  if (!endpoint) endpoint = configured_endpoint(environment.config_json);
  // Only an override or a configured endpoint has its file name cut off; the built-in base is
  // returned as it stands.
  return endpoint ? base_of(*endpoint) : environment.builtin_base;
}

Result<json::OrderedJson> updater_check_channel(const UpdaterEnvironment& environment,
                                                UpdateCommandState& state,
                                                const std::optional<std::string>& channel_arg,
                                                std::optional<bool> allow_downgrades_arg) {
  if (state.packaged) return Err{kPackagedRefusal};
  const std::string channel = settings::parse_update_channel(
      channel_arg ? std::optional<std::string_view>(*channel_arg) : std::nullopt);
  const bool allow_downgrades = allow_downgrades_arg.value_or(false);
  const std::string address = without_trailing_slashes(feed_base(environment)) + "/" + channel + ".json";

  // Parsing comes first, so a malformed address gets its own message, apart from one that is well
  // formed but refused by the endpoint check below.
  if (auto error = url_parse_error(address))
    return Err{"Invalid updater endpoint '" + address + "': " + *error};
  if (auto allowed = Updater::check_endpoint(address, environment.allow_loopback_http); !allowed.ok())
    return Err{"Failed to configure updater endpoint: " + allowed.error()};
  UpdaterOptions options = options_for(environment, address);
  if (allow_downgrades) {
    // With downgrades allowed, every version other than the running one counts as an update: at
    // 2.1.0 an offered 2.0.0 is found, while an offered 2.1.0 is not.
    options.comparator = [](const SemVer& running, const SemVer& offered) {
      return !same_version(running, offered);
    };
  }
  auto updater = Updater::build(std::move(options), environment.http);
  if (!updater.ok()) return Err{"Failed to create updater: " + updater.error()};

  auto outcome = updater.value().check();
  std::optional<Update> found;
  if (auto* failure = std::get_if<CheckFailure>(&outcome)) {
    // A feed that lacks this platform leaves `found` empty and ends like "up to date". Any other
    // failure returns here and leaves the slot alone, so an update found by an earlier check stays
    // pending.
    if (!failure->no_platform_entry) return Err{"Failed to check updates: " + failure->message};
    log::get("app_lib::commands")
        ->warn("Updater feed {} has no entry for this platform; treating as up to date", address);
  } else {
    found = std::move(std::get<std::optional<Update>>(outcome));
  }
  if (!found) {
    // Emptying the slot keeps an install from taking an update that this latest check no longer
    // offers.
    if (auto stored = store_pending(state.pending, std::nullopt); !stored.ok()) return Err{stored.error()};
    return json::OrderedJson(nullptr);
  }
  // The reply is built before `found` is moved into the slot, and is returned only once the update
  // is stored there.
  auto reply = metadata(*found, channel, allow_downgrades);
  if (auto stored = store_pending(state.pending, std::move(found)); !stored.ok()) return Err{stored.error()};
  return reply;
}

Result<json::OrderedJson> updater_install_channel(const UpdaterEnvironment& environment,
                                                  UpdateCommandState& state) {
  // Both refusals come before the slot is touched, so a refused install leaves the pending update
  // in place.
  if (state.packaged) return Err{kPackagedRefusal};
  if (state.dev_mode) return Err{kDevBuildRefusal};
  std::optional<Update> taken;
  {
    auto pending = state.pending.lock();
    if (!pending.ok()) return Err{pending.error()};
    // Taking the update out under the lock means a second install started meanwhile finds the slot
    // empty and answers kNoPendingUpdate. The lock ends with this block, before the download.
    taken = std::exchange(**pending, std::nullopt);
  }
  if (!taken) return Err{kNoPendingUpdate};

  // The steps sit in a lambda so that each failure returns to one place, where the update is put
  // back. They only read `taken`, which must still be whole at that point.
  auto install = [&]() -> Result<void> {
    auto updater = Updater::build(options_for(environment, taken->download_url), environment.http);
    if (!updater.ok()) return Err{updater.error()};
    bool started = false;
    auto emit = [&state](json::OrderedJson payload) {
      if (state.events) (void)state.events->emit_to_all_windows("updater_download_event", payload);
    };
    auto package = updater.value().download(
        *taken,
        [&](std::size_t chunk_length, std::optional<std::uint64_t> content_length) {
          // Started is sent once, just before the first Progress, with a null contentLength when
          // the size is unknown. Two chunks give Started, Progress, Progress; a download that
          // reports no chunk sends no Started.
          if (!started) {
            started = true;
            emit({{"event", "Started"},
                  {"data",
                   {{"contentLength", content_length ? json::OrderedJson(*content_length) : nullptr}}}});
          }
          emit({{"event", "Progress"}, {"data", {{"chunkLength", chunk_length}}}});
        },
        [&] {
          // Finished concerns the download alone: the installer is started only after download()
          // has returned, and can still fail.
          emit({{"event", "Finished"}});
        });
    if (!package.ok()) return Err{package.error()};
    if (!environment.installer) return Err{"no installer is available"};
    auto running = updater.value().install(package.value(), *environment.installer);
    if (running.ok()) {
      log::get("app_lib::commands")
          ->info("Update installer started from {}; exiting", utf8::from_path(package.value().path()));
    }
    return running;
  };
  auto installed = install();
  if (!installed.ok()) {
    // With the update back in the slot, the page can retry without a new check. If the slot cannot
    // be locked, that error is returned in place of the install's.
    if (auto restored = store_pending(state.pending, std::move(taken)); !restored.ok())
      return Err{restored.error()};
    return Err{"Failed to install update: " + installed.error()};
  }
  // Reached only when the installer has started. The null reply below is seen only if no exit
  // function is set or it returns.
  if (state.exit) state.exit(0);
  return json::OrderedJson(nullptr);
}

void register_updater_commands(command_registry::Registrar& r,
                               std::shared_ptr<platform::PackageIdentity> package_identity,
                               std::function<runtime_paths::DevIdentity()> identity,
                               const command_registry::Reach<UpdateCommandState>& app) {
  using command_registry::CommandArgs;
  using command_registry::CommandContext;
  using command_registry::CommandResult;
  // Without a package identity the process counts as not packaged. The wrapper below copies this
  // lambda, `app` and `identity`, and each handler copies the wrapper, because the handlers run
  // after registration has returned.
  auto packaged = [package_identity] {
    return package_identity && settings::is_packaged_app_process(*package_identity);
  };
  // The state is looked up after the packaged refusal, the updater after the state.
  auto with_updater =
      [app, packaged, identity](
          const CommandContext& context,
          const std::function<CommandResult(const UpdaterEnvironment&, UpdateCommandState&)>& body) {
        if (packaged()) return CommandResult(Err{kPackagedRefusal});
        return app.run(context, [&](UpdateCommandState& state) -> CommandResult {
          // The cast gives null both for no backend and for one of another type. The local pointer
          // keeps the service alive while the body uses its environment.
          auto service = std::dynamic_pointer_cast<UpdaterService>(context.shell.updater_backend());
          if (!service) return Err{"the updater is not available in this build"};
          // Both flags are set afresh for each call, before the body, because the commands
          // themselves test them.
          state.packaged = packaged();
          state.dev_mode = identity().dev;
          return body(service->environment(), state);
        });
      };
  r.plain("updater_check_channel", [with_updater](const CommandContext& context, const CommandArgs& a) {
    return with_updater(context, [&](const UpdaterEnvironment& environment, UpdateCommandState& state) {
      return updater_check_channel(environment, state, a.opt_string("channel"),
                                   a.opt_bool("allowDowngrades"));
    });
  });
  r.plain("updater_install_channel", [with_updater](const CommandContext& context, const CommandArgs&) {
    return with_updater(context, [](const UpdaterEnvironment& environment, UpdateCommandState& state) {
      return updater_install_channel(environment, state);
    });
  });
}

}  // namespace vellorand::updater
