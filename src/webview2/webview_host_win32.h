// One window's web view: created on the window's thread for its HWND and label, with every policy set
// before the first navigation. The page is served from the program's own origin through
// WebResourceRequested (no port is opened), calls the back-end with web messages and receives its replies
// and events the same way. The window a call came from is this host's label, whatever the message says.
//
// Policies: no developer tools or default context menu (unless developer mode), no host objects, no status
// bar, no zoom; every permission request denied (the page captures nothing itself: the microphone is
// native); no new windows (their links go to the opener); navigation only within the program's origin; a
// crashed render process reloads the page. Window thread only, except post_event and the replies, which
// any thread may send.
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/json_io.h"
#include "base/result.h"
#include "webview2/runtime_loader_win32.h"
#include "webview2/web_message.h"

namespace vellorand::webview2 {

// A request for one of the program's pages or files, under the program's origin.
struct ResourceRequest {
  std::string path;   // "/", "/assets/index-1a2b3c4d.js"
  std::string query;  // "window=badge"
  std::string method;
  std::function<std::string(const char* name)> header;  // a request header's value, "" when absent
};

struct ResourceReply {
  int status = 404;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
  std::string body;
};

struct HostHooks {
  // Serves the program's pages and files (the shell's asset table). Window thread.
  std::function<ResourceReply(const std::string& label, const ResourceRequest& request)> serve;
  // A page's call. `reply` may be called from any thread, once; the host answers the page with it.
  std::function<void(const std::string& label, InvokeMessage call,
                     std::function<void(bool, json::OrderedJson)> reply)>
      invoke;
  // A page's emit to every window. Window thread.
  std::function<void(const std::string& event, const json::Json& payload)> emit;
  // A link the page wanted in a new window, for the default browser. Window thread.
  std::function<void(const std::string& url)> open_link;
};

struct HostOptions {
  std::string label;             // "main", "badge"
  bool transparent = false;      // the badge: the page's own background over a transparent window
  bool developer_tools = false;  // development builds only
};

class WebViewHost {
 public:
  using Ready = std::function<void(Result<void>)>;

  // Starts creating the web view in `window` (filling its client area); `ready` runs on this thread once
  // the page is being loaded, or with what failed.
  static std::unique_ptr<WebViewHost> create(std::shared_ptr<Environment> environment, HWND window,
                                             HostOptions options, HostHooks hooks, Ready ready);
  ~WebViewHost();
  WebViewHost(const WebViewHost&) = delete;
  WebViewHost& operator=(const WebViewHost&) = delete;

  // The window's client area changed size (WM_SIZE).
  void resize();
  // The window moved: the runtime places its pop-ups (a select's list) by its parent.
  void moved();
  // Loads the window's page again (the page asked for its window's reload).
  void reload();
  // An event for this window's page. Any thread.
  void post_event(const std::string& event, const json::OrderedJson& payload);
  const std::string& label() const;

  struct Impl;

 private:
  explicit WebViewHost(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// The address of a window's page: "http://vellorand.localhost/?window=<label>".
std::string page_address(const std::string& label);

}  // namespace vellorand::webview2
