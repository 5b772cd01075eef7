/*
 * Takes the process from its arguments to the shell's exit code: `run` prepares the process,
 * assembles the shell and enters its loop, and an error from the first or last of these is printed
 * and becomes exit code 1. The preparation depends on its order: environment files load before the
 * switches are read, the identity helps choose the storage root, and the resolved paths are cached
 * before they are exported. Identity and paths therefore live in process-wide state as well as in
 * the PreparedProcess handed on.
 */
#include "startup/startup.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <system_error>

#include "base/env.h"
#include "base/panic.h"
#include "base/utf8.h"
#include "platform/text_encoding.h"
#include "settings/backend_config.h"
#include "settings/runtime_identity.h"
#include "shell/app_config.h"
#include "startup/dotenv.h"
#include "startup/panic_hook.h"
#include "startup/process_console.h"

namespace vellorand::startup {

namespace fs = std::filesystem;

namespace {

// A switch variable as text; none when unset or not valid UTF-8.
std::optional<std::string> switch_text(const char* name) {
  auto value = env::env_var(name);
  if (!value || !platform::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

// Carries the body into the thread and its exception back out. It sits on the starting thread's
// stack, which works because that thread joins before it reads `failure` or returns.
struct ThreadJob {
  const std::function<void()>* body;
  std::exception_ptr failure;
};

// An exception that left a thread's start function would terminate the process, so it is kept in
// the job for the joining thread to turn into an error.
void* thread_entry(void* raw) {
  auto* job = static_cast<ThreadJob*>(raw);
  try {
    (*job->body)();
  } catch (...) {
    job->failure = std::current_exception();
  }
  return nullptr;
}

}  // namespace

ProcessContext current_process() {
  ProcessContext process;
  process.native_args = runtime_paths::native_process_args();
  std::error_code ec;
  auto cwd = fs::current_path(ec);
  // A folder that cannot be read stays none, and start-up goes on without it.
  if (!ec) process.working_folder = cwd;
  if (auto exe = runtime_paths::executable_path(); exe.ok()) process.executable = utf8::to_path(exe.value());
  return process;
}

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  // The pthread calls return their error number instead of setting errno, which is why `rc` goes
  // to strerror here and below.
  if (int rc = pthread_attr_init(&attr); rc != 0)
    return Err{std::string("thread attributes: ") + std::strerror(rc)};
  ThreadJob job{&body, nullptr};
  pthread_t thread;
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  // Creation is tried only if the stack size was accepted, so `rc` keeps the first failure and no
  // thread runs on a stack of another size.
  if (rc == 0) rc = pthread_create(&thread, &attr, thread_entry, &job);
  // The attributes matter only during creation. Destroying them before `rc` is checked releases
  // them on success and failure alike.
  pthread_attr_destroy(&attr);
  if (rc != 0) return Err{std::string("failed to start the thread: ") + std::strerror(rc)};
  pthread_join(thread, nullptr);
  // The join has ended the other thread's writes, so `failure` can be read without a lock.
  if (job.failure) {
    try {
      std::rethrow_exception(job.failure);
    } catch (...) {
      return Err{panic::current_exception_text()};
    }
  }
  return {};
}

void export_storage_paths(const runtime_paths::RuntimeStoragePaths& paths) {
  env::set_env("VELLORAND_STORE_PATH", paths.store_path);
  env::set_env("VELLORAND_API_KEY_TARGET", paths.api_key_target);
  // For a path the record lacks, a value inherited from the environment stays in place.
  if (paths.history_db_path) env::set_env("VELLORAND_HISTORY_DB_PATH", *paths.history_db_path);
  if (paths.recordings_dir) env::set_env("VELLORAND_RECORDINGS_DIR", *paths.recordings_dir);
  if (paths.log_dir) env::set_env("VELLORAND_LOG_DIR", *paths.log_dir);
}

Result<PreparedProcess> prepare_process(StartupShell& shell, const ProcessContext& process,
                                        Services& services) {
  // 1. Environment files, before anything reads a variable.
  dotenv::load_env_files(process.working_folder, process.executable);

  // 2-3. Arguments and the development identity (the first one stored wins).
  std::vector<std::string> args;
  args.reserve(process.native_args.size());
  for (const auto& native : process.native_args) args.push_back(runtime_paths::argument_text(native));
  runtime_paths::set_dev_identity(runtime_paths::decide_dev_identity(args, switch_text("VELLORAND_DEV"),
                                                                     switch_text("VELLORAND_DEV_SHORTCUTS")));
  // Read back instead of reusing the decision above, because an identity stored earlier in the
  // process takes precedence over it.
  const runtime_paths::DevIdentity dev = runtime_paths::dev_identity();

  // 4-5. Storage paths: resolved once, cached, exported.
  const auto system = runtime_paths::current_storage_system(*services.folders, *services.package);
  runtime_paths::cache_runtime_storage_paths(runtime_paths::resolve_runtime_storage_paths(
      process.native_args, runtime_paths::default_storage_root(dev, system), system));
  const auto paths = runtime_paths::runtime_storage_paths();
  export_storage_paths(paths);

  // 6. The configuration, on its own thread: its embedded tables are too big for the main stack.
  std::optional<Result<ConfigurationFacts>> built;
  auto ran = run_on_thread_with_stack(kConfigurationStackBytes, [&] { built = shell.build_configuration(); });
  // Two layers can fail: `ran` reports a thread that did not start or a body that threw, `built`
  // the configuration's own error. Once `ran` is ok the body has finished and filled `built`, so
  // the next line may dereference it.
  if (!ran.ok()) return Err{"Failed to build the application configuration: " + ran.error()};
  if (!built->ok()) return Err{"Failed to build the application configuration: " + built->error()};
  ConfigurationFacts config = built->value();

  // 7. Development profiles run side by side under their own identifier.
  std::string identifier = config.identifier;
  if (dev.dev) {
    identifier = runtime_paths::profile_identifier(dev, config.identifier);
    shell.use_identifier(identifier);
  }
  // The pages ask the service and the release host the program asks.
  shell.use_page_addresses({.service_url = settings::run_backend_url(),
                            .release_host = settings::dev_release_host(dev.dev || shell::kDevBuild)});

  // 8-9. Telemetry file, then the panic hook.
  if (services.init_telemetry) services.init_telemetry();
  install_panic_hook();

  return PreparedProcess{SetupInputs{paths, dev, identifier, std::move(args)}, std::move(config)};
}

void assemble_shell(StartupShell& shell, const PreparedProcess& prepared, Services& services) {
  shell.register_single_instance();
  shell.register_settings_store(services.stores);
  if (!settings::is_packaged_app_process(*services.package)) shell.register_updater();
  shell.register_process();
  shell.register_dialogs();
  shell.register_notifications();
  WindowStateRule window_state;
  const auto& paths = prepared.inputs.paths;
  // Both are needed: without a profile the folder stays empty even when the record has a
  // config_dir.
  if (paths.profile_root && paths.config_dir) window_state.folder = utf8::to_path(*paths.config_dir);
  shell.register_window_state(window_state);

  shell::SinkOptions sink;
  sink.level = log::level_from_env();
  if (prepared.inputs.paths.log_dir) sink.log_dir = utf8::to_path(*prepared.inputs.paths.log_dir);
  sink.default_log_dir = shell::default_log_dir(*services.folders, prepared.inputs.identifier);
  sink.product_name = prepared.config.product_name;
  shell.register_log(sink);

  shell.register_handlers(prepared.inputs);
}

namespace {

int fail_start(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  // Flushed first, so the text is already out whatever happens in the call that follows.
  std::fflush(stderr);
  show_fatal_error(message);
  return 1;
}

}  // namespace

int run(StartupShell& shell, const ProcessContext& process, Services& services) {
  auto prepared = prepare_process(shell, process, services);
  if (!prepared.ok()) return fail_start(prepared.error());
  assemble_shell(shell, *prepared, services);
  auto exit_code = shell.run();
  if (!exit_code.ok()) return fail_start(exit_code.error());
  return *exit_code;
}

}  // namespace vellorand::startup
