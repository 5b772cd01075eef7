/*
 * Hosts one web view in a window and carries the traffic between its page and the program.
 * Creation is asynchronous: create() asks the runtime for a controller, and on_controller() then
 * applies settings, handlers and bounds before it navigates. Requests from the page are answered
 * through the serve hook, and its web messages become invoke, emit or drop handling. Text for the
 * page goes through the Courier, whose one wake-up makes deliver() post all that is queued.
 * Runtime callbacks hold the Impl weakly and replies hold only the Courier, so both may come after
 * the host has ended.
 */
#include "webview2/webview_host_win32.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "base/log.h"
#include "platform/win32/wide.h"
#include "webview2/com_object_win32.h"

namespace vellorand::webview2 {

using platform::win32::ComPtr;
using platform::win32::narrow;
using platform::win32::wide;

namespace {

constexpr UINT kDeliver = WM_APP + 1;
constexpr const wchar_t* kCourierClass = L"VellorandWebViewCourier";

// A text that cannot be converted becomes an empty string, so callers can pass c_str() without a
// check.
std::wstring to_wide(std::string_view text) {
  return wide(text).value_or(std::wstring());
}

// Messages for the page from any thread, handed to the window thread through a message-only window of
// the host's own: the runtime takes them on that thread only.
class Courier {
 public:
  // Queues the message and wakes the window thread; dropped once the host is gone.
  void send(std::string message) {
    std::lock_guard lock(mutex_);
    if (window_ == nullptr) return;
    queued_.push_back(std::move(message));
    // Only the step from empty to one message posts a wake-up. Three sends before the window
    // thread runs give sizes 1, 2 and 3 but one kDeliver, and the take() it leads to returns all
    // three.
    if (queued_.size() == 1) PostMessageW(window_, kDeliver, 0, 0);
  }
  // Swapping the queue out lets the caller post to the page without holding the mutex, and leaves
  // it empty so that the next send() posts a new wake-up.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(queued_, {});
  }
  void open(HWND window) {
    std::lock_guard lock(mutex_);
    window_ = window;
  }
  // Hands the window back so that the caller destroys it outside the lock. Once window_ is null, a
  // late send() from another thread drops its message; a second close() returns null.
  HWND close() {
    std::lock_guard lock(mutex_);
    queued_.clear();
    return std::exchange(window_, nullptr);
  }

 private:
  std::mutex mutex_;
  HWND window_ = nullptr;            // guarded by mutex_
  std::vector<std::string> queued_;  // guarded by mutex_
};

const char* reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "";
  }
}

// An in-memory stream of the bytes, as the runtime reads a response's body.
ComPtr<IStream> memory_stream(const std::string& bytes) {
  ComPtr<IStream> stream;
  // A movable block of zero bytes would be a discarded one that cannot be locked, so an empty body
  // still gets one byte.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.size() == 0 ? 1 : bytes.size());
  if (memory == nullptr) return stream;
  if (void* at = GlobalLock(memory)) {
    if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
    GlobalUnlock(memory);
  }
  IStream* raw = nullptr;
  // TRUE gives the memory to the stream, which frees it on its last release. Only when this call
  // fails is the block still ours to free.
  if (FAILED(CreateStreamOnHGlobal(memory, TRUE, &raw))) {
    GlobalFree(memory);
    return stream;
  }
  // The stream starts with the size of the block, which may be larger than asked for. Setting it
  // makes the reader stop at the body's last byte, and at 0 for an empty body.
  ULARGE_INTEGER size;
  size.QuadPart = bytes.size();
  raw->SetSize(size);
  *stream.out() = raw;
  return stream;
}

bool opens_outside(std::string_view uri) {
  return uri.rfind("https://", 0) == 0 || uri.rfind("http://", 0) == 0 || uri.rfind("mailto:", 0) == 0;
}

}  // namespace

// The label goes into the query as it stands, so it must need no escaping. For "badge" the serve
// hook is asked for the path "/" with the query "window=badge".
std::string page_address(const std::string& label) {
  return std::string(kOrigin) + "/?window=" + label;
}

// Must be owned by a shared_ptr, since weak() relies on it. Apart from the courier, its state has
// no lock and belongs to the window thread.
struct WebViewHost::Impl : std::enable_shared_from_this<Impl> {
  std::shared_ptr<Environment> environment;
  HWND window = nullptr;
  HostOptions options;
  HostHooks hooks;
  // Shared because each reply closure keeps it too and may call send() after this Impl is gone.
  std::shared_ptr<Courier> courier = std::make_shared<Courier>();
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  std::vector<std::function<void()>> unregister;  // removes each handler the view holds
  std::shared_ptr<spdlog::logger> log = log::get("app_lib::webview");

  // Must run on the window thread, as DestroyWindow works only on the thread that made the window.
  // The handlers go first, while `view` still keeps alive the raw pointer their removers use.
  // Callbacks raised during this do nothing, because the weak pointers can no longer be locked.
  // Destroying the courier window last ends the use of the raw Impl pointer stored in it.
  ~Impl() {
    for (auto& remove : unregister) remove();
    if (controller) controller->vtbl->Close(controller.get());
    if (HWND w = courier->close()) DestroyWindow(w);
  }

  static LRESULT CALLBACK courier_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kDeliver) {
      // The user data is null until open_courier() sets it, so the pointer is checked before use.
      if (auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) self->deliver();
      return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  bool open_courier() {
    // The window class is registered once per process and shared by all hosts. The result is kept,
    // so after a failed registration each later call returns false as well.
    static const ATOM registered = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = &Impl::courier_proc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = kCourierClass;
      return RegisterClassW(&wc);
    }();
    if (registered == 0) return false;
    HWND hwnd = CreateWindowExW(0, kCourierClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    if (hwnd == nullptr) return false;
    // The pointer is stored before the courier learns of the window. Since send() posts only to an
    // opened window, no wake-up can arrive without its target.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    courier->open(hwnd);
    return true;
  }

  void deliver() {
    for (const auto& message : courier->take()) post_now(message);
  }

  // Window thread only.
  void post_now(const std::string& message) {
    // Before the controller has arrived there is no page to tell, and the message is dropped
    // rather than kept.
    if (!view) return;
    const auto text = to_wide(message);
    const HRESULT hr = view->vtbl->PostWebMessageAsJson(view.get(), text.c_str());
    if (FAILED(hr))
      log->warn("WebView2 ({}): a message to the page was not delivered ({:#x})", options.label,
                static_cast<unsigned long>(hr));
  }

  // A transparent windowed web view has been seen to keep the old background after its window was
  // resized: it is told its new bounds and that its parent moved, and the window under it is repainted.
  void resize() {
    // A size change that comes before the controller is not lost: on_controller() calls resize()
    // itself and reads the client area of that moment.
    if (!controller) return;
    RECT bounds{};
    GetClientRect(window, &bounds);
    controller->vtbl->put_Bounds(controller.get(), bounds);
    controller->vtbl->NotifyParentWindowPositionChanged(controller.get());
    if (options.transparent)
      RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  }

  void moved() {
    if (controller) controller->vtbl->NotifyParentWindowPositionChanged(controller.get());
  }

  std::weak_ptr<Impl> weak() { return weak_from_this(); }

  // Runs `body` with the host when it still exists; the runtime may call a handler after the host ended.
  template <class F>
  static HRESULT with(const std::weak_ptr<Impl>& weak, F body) {
    // The locked pointer keeps the Impl alive until `body` returns. A hook that destroys the
    // WebViewHost therefore does not free the Impl under the running handler; ~Impl runs when this
    // pointer goes.
    if (auto self = weak.lock()) body(*self);
    return S_OK;
  }

  // Has to come before Navigate: the runtime applies changes such as script and web message
  // permission from the next navigation on.
  void configure_settings() {
    ComPtr<ICoreWebView2Settings> settings;
    if (FAILED(view->vtbl->get_Settings(view.get(), settings.out())) || !settings) {
      log->warn("WebView2 ({}): no settings to set", options.label);
      return;
    }
    auto* s = settings.get();
    const BOOL developer = options.developer_tools ? TRUE : FALSE;
    s->vtbl->put_IsScriptEnabled(s, TRUE);
    // Needed in both directions: with web messages off, the page's calls do not arrive and
    // PostWebMessageAsJson fails.
    s->vtbl->put_IsWebMessageEnabled(s, TRUE);
    s->vtbl->put_AreDevToolsEnabled(s, developer);
    s->vtbl->put_AreDefaultContextMenusEnabled(s, developer);
    s->vtbl->put_AreHostObjectsAllowed(s, FALSE);
    s->vtbl->put_IsStatusBarEnabled(s, FALSE);
    s->vtbl->put_IsZoomControlEnabled(s, FALSE);
  }

  // Each block follows one pattern: make a handler, add it, keep a remover if that succeeded, then
  // release our own reference. The view holds its own reference to an added handler, while one
  // that was not added is freed by the Release. The handlers capture the Impl weakly because a
  // strong pointer would close a cycle from Impl to view to handler and back.
  void register_handlers() {
    auto* v = view.get();
    // Reused by each add call, so the removers capture it by value; by reference they would all
    // refer to a local that is gone.
    EventRegistrationToken token{};
    auto self = weak();

    auto* navigation = NavigationStartingHandler::make(
        kIidNavigationStartingHandler,
        [self](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
          return with(self, [&](Impl& host) { host.on_navigation(args); });
        });
    if (SUCCEEDED(v->vtbl->add_NavigationStarting(v, navigation, &token)))
      unregister.push_back([v, token] { v->vtbl->remove_NavigationStarting(v, token); });
    navigation->Release();

    auto* new_window = NewWindowRequestedHandler::make(
        kIidNewWindowRequestedHandler,
        [self](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
          return with(self, [&](Impl& host) { host.on_new_window(args); });
        });
    if (SUCCEEDED(v->vtbl->add_NewWindowRequested(v, new_window, &token)))
      unregister.push_back([v, token] { v->vtbl->remove_NewWindowRequested(v, token); });
    new_window->Release();

    auto* permission = PermissionRequestedHandler::make(
        kIidPermissionRequestedHandler,
        [self](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
          return with(self, [&](Impl& host) { host.on_permission(args); });
        });
    if (SUCCEEDED(v->vtbl->add_PermissionRequested(v, permission, &token)))
      unregister.push_back([v, token] { v->vtbl->remove_PermissionRequested(v, token); });
    permission->Release();

    auto* failed = ProcessFailedHandler::make(
        kIidProcessFailedHandler, [self](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
          return with(self, [&](Impl& host) { host.on_process_failed(args); });
        });
    if (SUCCEEDED(v->vtbl->add_ProcessFailed(v, failed, &token)))
      unregister.push_back([v, token] { v->vtbl->remove_ProcessFailed(v, token); });
    failed->Release();

    auto* message = WebMessageReceivedHandler::make(
        kIidWebMessageReceivedHandler,
        [self](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
          return with(self, [&](Impl& host) { host.on_message(args); });
        });
    if (SUCCEEDED(v->vtbl->add_WebMessageReceived(v, message, &token)))
      unregister.push_back([v, token] { v->vtbl->remove_WebMessageReceived(v, token); });
    message->Release();

    auto* resource = WebResourceRequestedHandler::make(
        kIidWebResourceRequestedHandler,
        [self](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
          return with(self, [&](Impl& host) { host.on_resource(args); });
        });
    if (SUCCEEDED(v->vtbl->add_WebResourceRequested(v, resource, &token)))
      unregister.push_back([v, token] { v->vtbl->remove_WebResourceRequested(v, token); });
    resource->Release();
    // WebResourceRequested is raised only for addresses that match a filter. Without this one,
    // requests for the program's own pages would go to the network instead of on_resource().
    const auto filter = to_wide(std::string(kOrigin) + "/*");
    v->vtbl->AddWebResourceRequestedFilter(v, filter.c_str(), kWebResourceContextAll);
  }

  // The host's own Navigate and Reload raise this event too, so the page's address must itself
  // pass is_own_origin().
  void on_navigation(ICoreWebView2NavigationStartingEventArgs* args) {
    CoString uri;
    args->vtbl->get_Uri(args, uri.out());
    const auto address = narrow(uri.get());
    if (is_own_origin(address)) return;
    args->vtbl->put_Cancel(args, TRUE);
    log->warn("WebView2 ({}): navigation away from the program refused: {}", options.label, address);
  }

  void on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
    CoString uri;
    args->vtbl->get_Uri(args, uri.out());
    // Set in every case, since the runtime otherwise opens a window of its own. What follows only
    // decides whether the link goes to open_link or is logged as refused.
    args->vtbl->put_Handled(args, TRUE);
    const auto address = narrow(uri.get());
    if (opens_outside(address) && !is_own_origin(address) && hooks.open_link) {
      hooks.open_link(address);
    } else {
      log->warn("WebView2 ({}): new window refused: {}", options.label, address);
    }
  }

  void on_permission(ICoreWebView2PermissionRequestedEventArgs* args) {
    int kind = -1;
    CoString uri;
    args->vtbl->get_PermissionKind(args, &kind);
    args->vtbl->get_Uri(args, uri.out());
    // An explicit denial also keeps the runtime from showing its permission prompt to the user.
    args->vtbl->put_State(args, kPermissionStateDeny);
    log->info("WebView2 ({}): permission {} denied to {}", options.label, kind, narrow(uri.get()));
  }

  void on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    int kind = -1;
    args->vtbl->get_ProcessFailedKind(args, &kind);
    // The controller cannot be used once the browser process has exited, so a reload would achieve
    // nothing. Other kinds, and -1 when the kind could not be read, lead to the reload below.
    if (kind == kBrowserProcessExited) {
      log->error("WebView2 ({}): the browser process ended; the page is gone until the program restarts",
                 options.label);
      return;
    }
    log->warn("WebView2 ({}): a render process failed (kind {}); reloading the page", options.label, kind);
    if (view) view->vtbl->Reload(view.get());
  }

  // Checks the sender's origin before it reads the text, then parses and dispatches by message
  // type: invoke, emit, or otherwise a file drop.
  void on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    CoString source;
    args->vtbl->get_Source(args, source.out());
    const auto from = narrow(source.get());
    if (!is_own_origin(from)) {
      log->warn("WebView2 ({}): message from {} ignored: not a page of the program", options.label, from);
      return;
    }
    CoString text;
    if (FAILED(args->vtbl->get_WebMessageAsJson(args, text.out()))) return;
    std::optional<json::Json> call_id;
    auto message = read_page_message(narrow(text.get()), &call_id);
    if (!message.ok()) {
      log->warn("WebView2 ({}): {}", options.label, message.error());
      // A call the page can tell is answered, as the loopback bridge answers it: no promise waits for ever.
      if (call_id) courier->send(reply_message(*call_id, false, message.error()));
      return;
    }
    if (auto* call = std::get_if<InvokeMessage>(&message.value())) {
      // Copied because the call is moved into the hook below, while the reply still needs its id.
      auto id = call->id;
      // Taken, told here and now, ahead of anything queued for the page: from this moment the page waits
      // for the answer however long the command runs, and the answer always comes.
      post_now(taken_message(id));
      // Captures the courier and the id but not the Impl, so a command may answer from another
      // thread and after the window has closed, when send() drops the answer.
      std::function<void(bool, json::OrderedJson)> reply = [courier = courier, id](bool ok,
                                                                                   json::OrderedJson value) {
        courier->send(reply_message(id, ok, value));
      };
      // Without a handler the page still gets an answer, a failed one, to settle the call it was
      // just told is taken.
      if (!hooks.invoke) return reply(false, "no command handler");
      hooks.invoke(options.label, std::move(*call), std::move(reply));
    } else if (auto* emit = std::get_if<EmitMessage>(&message.value())) {
      if (hooks.emit) hooks.emit(emit->event, emit->payload);
    } else {
      on_drop(args);
    }
  }

  // The paths of the files dropped on the page, which hands them over as the message's additional objects.
  void on_drop(ICoreWebView2WebMessageReceivedEventArgs* args) {
    ComPtr<ICoreWebView2WebMessageReceivedEventArgs2> args2;
    ComPtr<ICoreWebView2ObjectCollectionView> objects;
    if (FAILED(args->QueryInterface(kIidWebMessageReceivedArgs2, args2.out_void())) || !args2 ||
        FAILED(args2->vtbl->get_AdditionalObjects(args2.get(), objects.out())) || !objects) {
      log->warn("WebView2 ({}): a drop without files", options.label);
      return;
    }
    UINT32 count = 0;
    objects->vtbl->get_Count(objects.get(), &count);
    json::OrderedJson paths = json::OrderedJson::array();
    // Objects that cannot be read or are not files are skipped, so three objects of which one is
    // no file give two paths.
    for (UINT32 i = 0; i < count; ++i) {
      ComPtr<IUnknown> object;
      if (FAILED(objects->vtbl->GetValueAtIndex(objects.get(), i, object.out())) || !object) continue;
      ComPtr<ICoreWebView2File> file;
      if (FAILED(object->QueryInterface(kIidFile, file.out_void())) || !file) continue;  // not a file
      CoString path;
      if (SUCCEEDED(file->vtbl->get_Path(file.get(), path.out()))) paths.push_back(narrow(path.get()));
    }
    log->info("WebView2 ({}): {} file(s) dropped", options.label, paths.size());
    // Sent through the courier like other events, so it keeps its place behind those already
    // queued. With no path found, the page is told nothing.
    if (!paths.empty()) courier->send(event_message("drag_drop", json::OrderedJson{{"paths", paths}}));
  }

  // Answers within the event itself: no deferral is taken, so the response must be set before this
  // returns, and the serve hook runs synchronously.
  void on_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->vtbl->get_Request(args, request.out())) || !request) return;
    CoString uri;
    CoString method;
    request->vtbl->get_Uri(request.get(), uri.out());
    request->vtbl->get_Method(request.get(), method.out());
    ComPtr<ICoreWebView2HttpRequestHeaders> headers;
    request->vtbl->get_Headers(request.get(), headers.out());

    // Starts as a 404. An address that own_address() does not accept, or a missing serve hook, is
    // thus answered with that status instead of being passed on to the network.
    ResourceReply reply;
    const auto address = own_address(narrow(uri.get()));
    if (address && hooks.serve) {
      // The header function refers to the local `headers`, so the hook must not keep it beyond its
      // call. It yields "" for a header that cannot be read.
      ResourceRequest query{
          address->path, address->query, narrow(method.get()), [&headers](const char* name) {
            if (!headers) return std::string();
            CoString value;
            const auto wide_name = to_wide(name);
            if (FAILED(headers->vtbl->GetHeader(headers.get(), wide_name.c_str(), value.out())))
              return std::string();
            return narrow(value.get());
          }};
      reply = hooks.serve(options.label, query);
    }
    // Lines are joined by CR LF with none at the end: type "text/html" and the pair
    // "Cache-Control", "no-store" give "Content-Type: text/html\r\nCache-Control: no-store".
    std::string head = "Content-Type: " + (reply.content_type.empty() ? "text/plain" : reply.content_type);
    for (const auto& [name, value] : reply.headers) head += "\r\n" + name + ": " + value;
    auto stream = memory_stream(reply.body);
    ComPtr<ICoreWebView2WebResourceResponse> response;
    const auto reason = to_wide(reason_phrase(reply.status));
    const auto head_text = to_wide(head);
    auto* env = environment->get();
    if (FAILED(env->vtbl->CreateWebResourceResponse(env, stream.get(), reply.status, reason.c_str(),
                                                    head_text.c_str(), response.out())) ||
        !response) {
      log->error("WebView2 ({}): no response could be made for {}", options.label, narrow(uri.get()));
      return;
    }
    args->vtbl->put_Response(args, response.get());
  }

  // Calls `ready` once on each path. Handlers and filter must be in place before Navigate, because
  // the first page is itself served by on_resource().
  void on_controller(ICoreWebView2Controller* created, const Ready& ready) {
    // The runtime lends `created` for the callback only; this reference is the one the ComPtr
    // releases later.
    created->AddRef();
    *controller.out() = created;
    if (FAILED(created->vtbl->get_CoreWebView2(created, view.out())) || !view) {
      ready(Err{"WebView2 (" + options.label + "): the controller has no web view"});
      return;
    }
    if (options.transparent) {
      // Alpha 0 or 255 only: the runtime refuses anything between.
      ComPtr<ICoreWebView2Controller2> controller2;
      if (SUCCEEDED(created->QueryInterface(kIidController2, controller2.out_void())) && controller2) {
        controller2->vtbl->put_DefaultBackgroundColor(controller2.get(), Color{0, 0, 0, 0});
      } else {
        log->warn("WebView2 ({}): no transparent background (the runtime lacks ICoreWebView2Controller2)",
                  options.label);
      }
    }
    configure_settings();
    register_handlers();
    resize();
    created->vtbl->put_IsVisible(created, TRUE);
    const auto address = to_wide(page_address(options.label));
    const HRESULT navigated = view->vtbl->Navigate(view.get(), address.c_str());
    if (FAILED(navigated)) {
      ready(Err{"WebView2 (" + options.label + "): the page could not be opened"});
      return;
    }
    // Reports that the navigation was accepted, not that the page has finished loading.
    ready({});
  }
};

// `ready` can run before this returns, when the courier window or the start of the creation fails,
// so it must not rely on the caller already having the host. Otherwise it runs later from the
// window thread's message loop, or never if the host is destroyed first.
std::unique_ptr<WebViewHost> WebViewHost::create(std::shared_ptr<Environment> environment, HWND window,
                                                 HostOptions options, HostHooks hooks, Ready ready) {
  auto impl = std::make_shared<Impl>();
  impl->environment = std::move(environment);
  impl->window = window;
  impl->options = std::move(options);
  impl->hooks = std::move(hooks);
  std::unique_ptr<WebViewHost> host(new WebViewHost(impl));
  if (!impl->open_courier()) {
    ready(Err{"WebView2 (" + impl->options.label + "): no message window"});
    // This host stays without a view: resize, moved and reload do nothing, and post_event drops
    // its messages.
    return host;
  }
  // Weak, so that a creation still under way does not keep a closed host alive.
  std::weak_ptr<Impl> weak = impl;
  auto* handler = ControllerCompletedHandler::make(
      kIidControllerCompleted, [weak, ready](HRESULT result, ICoreWebView2Controller* created) {
        auto self = weak.lock();
        if (!self) return S_OK;
        if (FAILED(result) || created == nullptr) {
          self->log->error("WebView2 ({}): no web view ({:#x})", self->options.label,
                           static_cast<unsigned long>(result));
          ready(Err{"WebView2 (" + self->options.label + "): the runtime did not create the web view"});
          return S_OK;
        }
        self->on_controller(created, ready);
        return S_OK;
      });
  auto* env = impl->environment->get();
  const HRESULT started = env->vtbl->CreateCoreWebView2Controller(env, window, handler);
  handler->Release();
  if (FAILED(started)) ready(Err{"WebView2 (" + impl->options.label + "): the runtime refused a web view"});
  return host;
}

WebViewHost::~WebViewHost() = default;

void WebViewHost::resize() {
  impl_->resize();
}

void WebViewHost::moved() {
  impl_->moved();
}

void WebViewHost::reload() {
  if (impl_->view) impl_->view->vtbl->Reload(impl_->view.get());
}

// Uses only the courier, which has its own lock. The caller must still keep the host alive during
// the call.
void WebViewHost::post_event(const std::string& event, const json::OrderedJson& payload) {
  impl_->courier->send(event_message(event, payload));
}

const std::string& WebViewHost::label() const {
  return impl_->options.label;
}

}  // namespace vellorand::webview2
