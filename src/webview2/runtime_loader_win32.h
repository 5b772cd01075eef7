// Loading the WebView2 runtime without Microsoft's loader library: the runtime is found as the official
// loader finds it (runtime_choice.h), its client library EmbeddedBrowserWebView.dll is loaded and its own
// entry point, CreateWebViewEnvironmentWithOptionsInternal, creates the environment. Window thread only
// (an STA with a message loop): the runtime answers through that loop.
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "base/result.h"
#include "platform/win32/handles.h"
#include "webview2/interfaces_win32.h"
#include "webview2/runtime_choice.h"

namespace vellorand::webview2 {

// The registry values, the override variable and the file system of this machine, as choose_runtime
// reads them.
RuntimeFacts read_runtime_facts();

// An environment: the runtime's library (kept loaded for the environment's life) and the environment the
// web views are created in.
class Environment {
 public:
  using Ready = std::function<void(Result<std::shared_ptr<Environment>>)>;

  // Finds and loads the runtime and starts creating the environment with its user data under
  // `user_data_folder`; `ready` runs later, on this thread's message loop, with the environment or what
  // went wrong in words (no runtime, too old, a refusing runtime). A runtime that cannot be found or loaded
  // is reported at once, still through `ready`.
  static void create(const std::filesystem::path& user_data_folder, Ready ready);
  // The same with the runtime already chosen (tests).
  static void create(const RuntimeChoice& choice, const std::filesystem::path& user_data_folder, Ready ready);

  ICoreWebView2Environment* get() const { return environment_.get(); }
  const RuntimeChoice& runtime() const { return choice_; }

  ~Environment();
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

 private:
  Environment() = default;
  RuntimeChoice choice_;
  HMODULE module_ = nullptr;
  platform::win32::ComPtr<ICoreWebView2Environment> environment_;
};

}  // namespace vellorand::webview2
