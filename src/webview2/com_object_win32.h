// Our own COM objects handed to the WebView2 runtime: event handlers and completion handlers, each a
// std::function behind the interface's vtable. Reference counted as COM asks; an exception thrown by the
// function ends at the boundary as E_FAIL and a log line, never unwinding into the runtime.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "base/log.h"
#include "webview2/interfaces_win32.h"

namespace vellorand::webview2 {

// Iface is one of the handler interfaces (an Object<Vtbl> whose vtable is IUnknown's three and Invoke).
template <class Iface, class Vtbl, class... Args>
class Handler final : public Iface {
 public:
  using Fn = std::function<HRESULT(Args...)>;

  // A new handler holding one reference, which the caller gives back with Release.
  static Iface* make(const IID& iid, Fn fn) { return new Handler(iid, std::move(fn)); }

 private:
  Handler(const IID& iid, Fn fn) : iid_(iid), fn_(std::move(fn)) { this->vtbl = &kVtbl; }

  static Handler* self(void* p) { return static_cast<Handler*>(static_cast<Iface*>(p)); }

  static HRESULT STDMETHODCALLTYPE query(void* p, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, self(p)->iid_)) {
      *out = p;
      add_ref(p);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  static ULONG STDMETHODCALLTYPE add_ref(void* p) { return ++self(p)->refs_; }
  static ULONG STDMETHODCALLTYPE release(void* p) {
    const ULONG left = --self(p)->refs_;
    if (left == 0) delete self(p);
    return left;
  }
  static HRESULT STDMETHODCALLTYPE invoke(Iface* p, Args... args) {
    try {
      return self(p)->fn_(args...);
    } catch (const std::exception& e) {
      log::get("app_lib::webview")->error("WebView2 handler failed: {}", e.what());
    } catch (...) {
      log::get("app_lib::webview")->error("WebView2 handler failed");
    }
    return E_FAIL;
  }

  static constexpr Vtbl kVtbl{{&query, &add_ref, &release}, &invoke};

  IID iid_;
  std::atomic<ULONG> refs_{1};
  Fn fn_;
};

using EnvironmentCompletedHandler = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                            EnvironmentCompletedVtbl, HRESULT, ICoreWebView2Environment*>;
using ControllerCompletedHandler = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                           ControllerCompletedVtbl, HRESULT, ICoreWebView2Controller*>;
using WebMessageReceivedHandler =
    Handler<ICoreWebView2WebMessageReceivedEventHandler, WebMessageReceivedHandlerVtbl, ICoreWebView2*,
            ICoreWebView2WebMessageReceivedEventArgs*>;
using WebResourceRequestedHandler =
    Handler<ICoreWebView2WebResourceRequestedEventHandler, WebResourceRequestedHandlerVtbl, ICoreWebView2*,
            ICoreWebView2WebResourceRequestedEventArgs*>;
using NavigationStartingHandler =
    Handler<ICoreWebView2NavigationStartingEventHandler, NavigationStartingHandlerVtbl, ICoreWebView2*,
            ICoreWebView2NavigationStartingEventArgs*>;
using NewWindowRequestedHandler =
    Handler<ICoreWebView2NewWindowRequestedEventHandler, NewWindowRequestedHandlerVtbl, ICoreWebView2*,
            ICoreWebView2NewWindowRequestedEventArgs*>;
using PermissionRequestedHandler =
    Handler<ICoreWebView2PermissionRequestedEventHandler, PermissionRequestedHandlerVtbl, ICoreWebView2*,
            ICoreWebView2PermissionRequestedEventArgs*>;
using ProcessFailedHandler = Handler<ICoreWebView2ProcessFailedEventHandler, ProcessFailedHandlerVtbl,
                                     ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;

// A string the runtime allocated (CoTaskMemAlloc) and handed over: freed on destruction.
class CoString {
 public:
  CoString() = default;
  ~CoString() { CoTaskMemFree(value_); }
  CoString(const CoString&) = delete;
  CoString& operator=(const CoString&) = delete;
  LPWSTR* out() {
    CoTaskMemFree(std::exchange(value_, nullptr));
    return &value_;
  }
  std::wstring get() const { return value_ == nullptr ? std::wstring() : std::wstring(value_); }

 private:
  LPWSTR value_ = nullptr;
};

}  // namespace vellorand::webview2
