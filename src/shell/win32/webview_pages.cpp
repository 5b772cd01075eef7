/*
 * Connects web views to the shell: one environment is created asynchronously, and its callback
 * then opens a web view in each configured window and attaches it as that window's page host. Page
 * requests, calls and emits travel back through hooks that hold a reference to the shell, which
 * must therefore outlive the web views. A Pages object, shared by the callbacks of one start, sees
 * to it that a failed environment or several failed web views lead to a single fallback to the
 * browser.
 */
#include "shell/win32/webview_pages.h"

#include <memory>
#include <utility>

#include "base/log.h"
#include "shell/missing_runtime.h"
#include "shell/webview_pages_win32.h"
#include "webview2/runtime_loader_win32.h"
#include "webview2/webview_host_win32.h"

namespace vellorand::shell::win32 {

namespace {

// Owns the host, which therefore goes when this page host is destroyed.
class WebViewPage final : public PageHost {
 public:
  explicit WebViewPage(std::unique_ptr<webview2::WebViewHost> host) : host_(std::move(host)) {}
  // The web view reads its window's client area itself.
  void resize(const ScreenRect&) override { host_->resize(); }
  void moved() override { host_->moved(); }
  void reload() override { host_->reload(); }
  void deliver(const EventMessage& message) override { host_->post_event(message.event, message.payload); }

 private:
  std::unique_ptr<webview2::WebViewHost> host_;
};

// What the callbacks of one start share; they all run on the main thread.
struct Pages {
  Pages(Win32Shell& s, WebViewPagesOptions o) : shell(s), options(std::move(o)) {}
  Win32Shell& shell;
  WebViewPagesOptions options;
  bool unavailable = false;

  // Each failure is logged, but only the first one switches to the browser: three failing web
  // views give three log entries and one fallback.
  void fail(const std::string& detail) {
    log::get("app_lib::webview")->error("The pages cannot be shown in the program's windows: {}", detail);
    if (std::exchange(unavailable, true)) return;
    on_pages_unavailable(shell, detail, options.locale);
  }
};

webview2::HostHooks hooks_for(Win32Shell& shell, const WebViewPagesOptions& options) {
  webview2::HostHooks hooks;
  hooks.serve = [&shell](const std::string& label, const webview2::ResourceRequest& request) {
    return serve_webview_page(shell.assets(), shell.config().csp, shell.page_addresses(), label, request);
  };
  // `label` is the web view's own window: whatever the message claims, the grants are that window's.
  hooks.invoke = [&shell](const std::string& label, webview2::InvokeMessage call,
                          std::function<void(bool, json::OrderedJson)> reply) {
    // Shared because a std::function must be copyable, and so that the reply is still at hand to
    // be rejected when post() refuses the task.
    auto invocation = std::make_shared<Invocation>();
    invocation->command = std::move(call.command);
    invocation->payload = std::move(call.args);
    invocation->window = label;
    invocation->duplicate_keys = std::move(call.duplicate_keys);
    invocation->reply = Reply(std::move(reply));
    // Routed from the loop rather than inside the runtime's callback: a command may open a modal dialog.
    if (!shell.post([&shell, invocation] { shell.route(std::move(*invocation)); }))
      invocation->reply.reject("the application is shutting down");
  };
  hooks.emit = [&shell](const std::string& event, const json::Json& payload) {
    shell.emit(event, json::to_ordered(payload));
  };
  hooks.open_link = options.open_link;
  return hooks;
}

void open_page(const std::shared_ptr<Pages>& pages, const std::shared_ptr<webview2::Environment>& environment,
               const WindowConfig& config) {
  Win32Shell& shell = pages->shell;
  const auto handle = shell.native_handle(config.label);
  if (!handle.ok()) return;  // the window went during the environment's creation
  const std::string label = config.label;
  webview2::HostOptions host_options{label, config.transparent, pages->options.developer_tools};
  // The callback can run before create() returns, when the host is not attached yet. Posting the
  // detach puts it after the attach below; done at once, it would find nothing to remove and the
  // failed host would then be attached.
  auto host = webview2::WebViewHost::create(
      environment, reinterpret_cast<HWND>(handle.value()), host_options, hooks_for(shell, pages->options),
      [pages, label](Result<void> ready) {
        if (ready.ok()) {
          log::get("app_lib::webview")->info("The {} window shows its page in a web view", label);
          return;
        }
        // Detached from the loop: this may run inside the host's own creation or its runtime callback.
        pages->shell.post([pages, label] { (void)pages->shell.attach_page_host(label, nullptr); });
        pages->fail(ready.error());
      });
  if (auto attached = shell.attach_page_host(label, std::make_unique<WebViewPage>(std::move(host)));
      !attached.ok())
    log::get("app_lib::webview")->warn("No web view in the {} window: {}", label, attached.error());
}

}  // namespace

void open_web_view_pages(Win32Shell& shell, WebViewPagesOptions options) {
  // The callbacks hold this object, so the options last until the environment and the web views
  // have reported.
  auto pages = std::make_shared<Pages>(shell, std::move(options));
  webview2::Environment::create(
      pages->options.user_data_folder, [pages](Result<std::shared_ptr<webview2::Environment>> made) {
        if (!made.ok()) return pages->fail(made.error());
        const auto environment = std::move(made).value();
        const auto& version = environment->runtime().version;
        log::get("app_lib::webview")
            ->info("WebView2 runtime {} loaded", version.empty() ? "of the override folder" : version);
        // The web views share this one environment; a window that cannot take a web view does not
        // keep the next ones from being tried.
        for (const auto& config : pages->shell.config().windows) open_page(pages, environment, config);
      });
}

// offer_pages_in_browser() acts only the first time, so a repeated call logs again but leaves the
// windows as they are.
void on_pages_unavailable(Win32Shell& shell, const std::string& detail, std::string_view locale) {
  log::get("app_lib::webview")
      ->warn("The windows offer their pages in the browser; they are not shown inside them ({})", detail);
  const MissingRuntimeTexts& texts = missing_runtime_texts(locale);
  if (auto offered = shell.offer_pages_in_browser(texts.notice, texts.open_in_browser); !offered.ok())
    log::get("app_lib::webview")->warn("The pages cannot be offered in the browser: {}", offered.error());
}

}  // namespace vellorand::shell::win32
