// Our WebView2 loader and host against the stand-in runtime (tests/win32/webview2_standin), installed where
// the registry says the Evergreen runtime is. The stand-in records every call it receives; the test plays
// the page and the browser through its control pipe and reads the record.
#include <windows.h>
// after windows.h, which they build on
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/win32/handles.h"
#include "platform/win32/wide.h"
#include "test_files.h"
#include "webview2/runtime_loader_win32.h"
#include "webview2/webview_host_win32.h"
#include "webview2_standin/install.h"

namespace vellorand::webview2 {
namespace {

using Line = nlohmann::json;
using platform::win32::testing::beside_test_program;
using platform::win32::testing::TempFolder;
namespace fs = std::filesystem;

// The per-user runtime record, pointing at `folder` while the test runs.
class RuntimeRecord {
 public:
  explicit RuntimeRecord(const fs::path& folder) {
    EXPECT_EQ(standin::set_runtime_record(folder), ERROR_SUCCESS);
  }
  ~RuntimeRecord() { standin::remove_runtime_record(); }
};

// A runtime version folder with the stand-in as its client library.
fs::path install_standin(const fs::path& root, const std::wstring& version) {
  return standin::install_standin(root, version, beside_test_program(L"EmbeddedBrowserWebView.dll"));
}

void pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Runs the message loop until `done` holds or a minute passed.
template <class F>
bool pump_until(F done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

Result<std::shared_ptr<Environment>> create_environment(const fs::path& user_data) {
  std::optional<Result<std::shared_ptr<Environment>>> outcome;
  Environment::create(user_data,
                      [&](Result<std::shared_ptr<Environment>> r) { outcome.emplace(std::move(r)); });
  if (!pump_until([&] { return outcome.has_value(); })) return Err{"no answer from the runtime"};
  return std::move(*outcome);
}

TEST(WebView2Loader, ReportsAMissingOrTooOldRuntimeInWords) {
  TempFolder root(L"webview2-runtime");
  {
    standin::remove_runtime_record();
    auto missing = create_environment(root.path() / L"data");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "the WebView2 runtime is not installed");
  }
  {
    RuntimeRecord record(install_standin(root.path(), L"80.0.361.48"));
    auto old = create_environment(root.path() / L"data");
    ASSERT_FALSE(old.ok());
    EXPECT_EQ(old.error(),
              "the installed WebView2 runtime is 80.0.361.48, too old: 86.0.616.0 or later is needed");
  }
}

class StandInRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    record_file_ = root_.path() / L"standin.jsonl";
    fs::remove(record_file_);
    SetEnvironmentVariableW(L"VELLORAND_WEBVIEW2_STANDIN_LOG", record_file_.c_str());
    // A folder name beyond ASCII, as a user's profile may have. Outside the test's own folder: the
    // loaded runtime stays loaded for the process's life, so its folder cannot be removed after the test
    // (the tests' Wine prefix goes instead).
    record_.emplace(install_standin(fs::temp_directory_path() / L"vellorand-webview2-runtime" / L"Zoë Ørsted",
                                    L"120.0.2210.91"));
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VellorandWebViewTestWindow";
    RegisterClassW(&wc);
    window_ = CreateWindowExW(0, wc.lpszClassName, L"badge", WS_POPUP, 0, 0, 220, 60, nullptr, nullptr,
                              wc.hInstance, nullptr);
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    DestroyWindow(window_);
    SetEnvironmentVariableW(L"VELLORAND_WEBVIEW2_STANDIN_LOG", nullptr);
  }

  std::vector<Line> lines() const {
    std::vector<Line> out;
    std::ifstream in(record_file_);
    for (std::string line; std::getline(in, line);) out.push_back(Line::parse(line, nullptr, false));
    return out;
  }
  // The first recorded line from `from` on that has every member of `pattern`.
  std::optional<Line> find(const Line& pattern, std::size_t from = 0) const {
    const auto all = lines();
    for (std::size_t i = from; i < all.size(); ++i) {
      bool match = all[i].is_object();
      for (auto& [key, value] : pattern.items())
        match = match && all[i].contains(key) && all[i][key] == value;
      if (match) return all[i];
    }
    return std::nullopt;
  }
  std::optional<Line> await(const Line& pattern, std::size_t from = 0) const {
    std::optional<Line> found;
    pump_until([&] { return (found = find(pattern, from)).has_value(); });
    return found;
  }

  void play(const Line& command) {
    const auto name = L"\\\\.\\pipe\\vellorand-webview2-standin-" + std::to_wstring(GetCurrentProcessId());
    if (!pipe_) {
      pump_until([&] {
        *pipe_.out() = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe_.get() == INVALID_HANDLE_VALUE) pipe_.release();
        return static_cast<bool>(pipe_);
      });
      ASSERT_TRUE(pipe_) << "no control pipe";
    }
    const auto text = command.dump() + "\n";
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(pipe_.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
    ASSERT_TRUE(await({{"event", "played"}, {"command", command}}).has_value()) << command.dump();
  }

  TempFolder root_{L"webview2-standin"};
  fs::path record_file_;
  std::optional<RuntimeRecord> record_;
  HWND window_ = nullptr;
  platform::win32::UniqueHandle pipe_;
};

TEST_F(StandInRuntime, HostsThePageWithItsPoliciesAssetsCallsAndDrops) {
  const auto user_data = root_.path() / L"data" / L"EBWebView";
  auto environment = create_environment(user_data);
  ASSERT_TRUE(environment.ok()) << environment.error();

  std::vector<std::string> calls;  // "<window> <command>", as the dispatcher saw them
  std::vector<std::string> links;
  HostHooks hooks;
  hooks.serve = [](const std::string& label, const ResourceRequest& request) {
    ResourceReply reply;
    if (request.path == "/" || request.path == "/index.html") {
      reply = {200,
               "text/html",
               {{"Content-Security-Policy", "default-src 'self'"}},
               "<!doctype html><p>" + label};
      reply.body += " " + request.header("Accept-Language");
    } else if (request.path == "/assets/index-1a2b3c4d.js") {
      reply = {200, "text/javascript", {{"Content-Security-Policy", "default-src 'self'"}}, "console.log(1)"};
    }
    return reply;
  };
  hooks.invoke = [&](const std::string& label, InvokeMessage call,
                     std::function<void(bool, json::OrderedJson)> reply) {
    calls.push_back(label + " " + call.command);
    // Answered from another thread, as the dispatcher does.
    std::thread([reply, label] { reply(true, {{"state", "idle"}, {"window", label}}); }).detach();
  };
  hooks.open_link = [&](const std::string& url) { links.push_back(url); };

  std::optional<Result<void>> ready;
  auto host = WebViewHost::create(environment.value(), window_, {"badge", true, false}, hooks,
                                  [&](Result<void> r) { ready.emplace(std::move(r)); });
  ASSERT_TRUE(pump_until([&] { return ready.has_value(); }));
  ASSERT_TRUE(ready->ok()) << ready->error();

  // The loader: our options, the Evergreen runtime, the user data folder asked for.
  const auto created = find({{"call", "CreateWebViewEnvironmentWithOptionsInternal"}});
  ASSERT_TRUE(created);
  EXPECT_EQ((*created)["runtime_type"], 0);
  EXPECT_EQ((*created)["options"]["get_TargetCompatibleBrowserVersion"], "86.0.616.0");
  EXPECT_EQ((*created)["user_data_folder"], platform::win32::narrow(user_data.wstring()));

  // Policies before the first navigation, the badge's transparent background.
  for (const char* setting :
       {"put_AreDevToolsEnabled", "put_AreDefaultContextMenusEnabled", "put_AreHostObjectsAllowed",
        "put_IsStatusBarEnabled", "put_IsZoomControlEnabled"}) {
    EXPECT_TRUE(find({{"call", std::string("ICoreWebView2Settings.") + setting}, {"value", false}}))
        << setting;
  }
  EXPECT_TRUE(find({{"call", "ICoreWebView2Settings.put_IsWebMessageEnabled"}, {"value", true}}));
  EXPECT_TRUE(find({{"call", "ICoreWebView2Controller2.put_DefaultBackgroundColor"}, {"a", 0}}));
  EXPECT_TRUE(find({{"call", "ICoreWebView2Controller.put_Bounds"}, {"width", 220}, {"height", 60}}));
  EXPECT_TRUE(find(
      {{"call", "ICoreWebView2.AddWebResourceRequestedFilter"}, {"uri", "http://vellorand.localhost/*"}}));

  // The window's document and an asset, served without a port, with their type and policy.
  const auto page = await({{"event", "request"}, {"uri", "http://vellorand.localhost/?window=badge"}});
  ASSERT_TRUE(page);
  EXPECT_EQ((*page)["status"], 200);
  EXPECT_NE((*page)["headers"].get<std::string>().find("Content-Type: text/html"), std::string::npos);
  EXPECT_NE((*page)["headers"].get<std::string>().find("Content-Security-Policy: default-src 'self'"),
            std::string::npos);
  EXPECT_EQ((*page)["body_start"], "<!doctype html><p>badge fr-FR,fr;q=0.9,en;q=0.8");
  play({{"fetch", "http://vellorand.localhost/assets/index-1a2b3c4d.js"}});
  const auto asset =
      find({{"event", "request"}, {"uri", "http://vellorand.localhost/assets/index-1a2b3c4d.js"}});
  ASSERT_TRUE(asset);
  EXPECT_EQ((*asset)["status"], 200);
  EXPECT_NE((*asset)["headers"].get<std::string>().find("Content-Type: text/javascript"), std::string::npos);
  play({{"fetch", "http://vellorand.localhost/nothing.js"}});
  EXPECT_TRUE(
      find({{"event", "request"}, {"uri", "http://vellorand.localhost/nothing.js"}, {"status", 404}}));

  // A call round-trips; the label the page wrote is not the window it came from.
  play({{"message",
         {{"type", "invoke"},
          {"id", 41},
          {"command", "get_recording_state"},
          {"args", Line::object()},
          {"window", "main"}}}});
  const auto reply =
      await({{"call", "ICoreWebView2.PostWebMessageAsJson"},
             {"json", {{"type", "reply"}, {"id", 41}, {"ok", {{"state", "idle"}, {"window", "badge"}}}}}});
  EXPECT_TRUE(reply);
  EXPECT_EQ(calls, std::vector<std::string>{"badge get_recording_state"});

  // A call the host refuses is answered with the refusal, as the loopback bridge answers it: the page's
  // promise never waits for ever.
  play({{"message", {{"type", "invoke"}, {"id", 43}, {"command", "get_recording_state"}, {"args", {1}}}}});
  EXPECT_TRUE(
      await({{"call", "ICoreWebView2.PostWebMessageAsJson"},
             {"json", {{"type", "reply"}, {"id", 43}, {"err", "invalid call: `args` is not an object"}}}}));
  EXPECT_EQ(calls.size(), 1u);

  // A message from another origin is not a call.
  play({{"message", {{"type", "invoke"}, {"id", 42}, {"command", "quit"}}},
        {"source", "https://evil.example/"}});
  EXPECT_EQ(calls.size(), 1u);

  // An event for the page, sent from another thread.
  std::thread([&] { host->post_event("recording_state", {{"state", "recording"}}); }).join();
  EXPECT_TRUE(await(
      {{"call", "ICoreWebView2.PostWebMessageAsJson"},
       {"json", {{"type", "event"}, {"event", "recording_state"}, {"payload", {{"state", "recording"}}}}}}));

  // Files dropped on the page come back to it as drag_drop with their paths.
  play({{"drop", {"C:\\users\\zoë\\dictée.wav", "C:\\b.mp3"}}});
  EXPECT_TRUE(await({{"call", "ICoreWebView2.PostWebMessageAsJson"},
                     {"json",
                      {{"type", "event"},
                       {"event", "drag_drop"},
                       {"payload", {{"paths", {"C:\\users\\zoë\\dictée.wav", "C:\\b.mp3"}}}}}}}));

  // No permission, no new window (its link goes to the opener), no navigation elsewhere.
  play({{"permission", "http://vellorand.localhost/?window=badge"}, {"kind", 1}});
  EXPECT_TRUE(find({{"event", "permission"}, {"state", kPermissionStateDeny}}));
  play({{"new_window", "https://vellorand.example/help"}});
  EXPECT_TRUE(find({{"event", "new_window"}, {"handled", true}}));
  EXPECT_EQ(links, std::vector<std::string>{"https://vellorand.example/help"});
  play({{"navigate", "https://elsewhere.example/"}});
  EXPECT_TRUE(find({{"event", "navigation"}, {"uri", "https://elsewhere.example/"}, {"cancelled", true}}));

  // A crashed render process reloads the page.
  const auto before_crash = lines().size();
  play({{"crash", 1}});
  EXPECT_TRUE(find({{"call", "ICoreWebView2.Reload"}}, before_crash));
  EXPECT_TRUE(
      find({{"event", "request"}, {"uri", "http://vellorand.localhost/?window=badge"}, {"status", 200}},
           before_crash));

  // The host's end takes its handlers back and closes the web view.
  host.reset();
  EXPECT_TRUE(find({{"call", "ICoreWebView2.remove_WebMessageReceived"}}));
  EXPECT_TRUE(find({{"call", "ICoreWebView2Controller.Close"}}));
}

}  // namespace
}  // namespace vellorand::webview2
