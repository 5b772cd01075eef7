// Our declarations of the WebView2 interfaces the host calls or implements, written from the released
// WebView2.h (no SDK is available to this build). Each interface is its vtable as a struct of function
// pointers, every method up to the last one used, in slot order; methods the program never calls are kept
// as untyped placeholders under their own names. Every member's slot and every interface id is checked at
// compile time against slot_table.h, an independent record of the same facts, so that a misplaced method
// fails the build instead of calling into the wrong slot. Windows only.
#pragma once

#include <windows.h>
// after windows.h, which they build on
#include <objidl.h>
#include <unknwn.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "webview2/slot_table.h"

namespace vellorand::webview2 {

// What an add_ method writes and the matching remove_ method takes back, by value. The host keeps
// it unread for as long as it may want to unsubscribe; the 64-bit size is part of the binary
// interface.
struct EventRegistrationToken {
  std::int64_t value;
};

// Passed by value across the COM boundary, so the order of the four bytes is fixed: opaque red is
// {255, 0xFF, 0, 0}, alpha first, and not the order of a Win32 COLORREF.
struct Color {  // COREWEBVIEW2_COLOR
  BYTE A;
  BYTE R;
  BYTE G;
  BYTE B;
};

// COREWEBVIEW2_WEB_RESOURCE_CONTEXT
inline constexpr int kWebResourceContextAll = 0;
// COREWEBVIEW2_PERMISSION_STATE
inline constexpr int kPermissionStateDefault = 0;
// The answer to a permission request, handed to put_State; the request is granted without the
// runtime's own prompt.
inline constexpr int kPermissionStateAllow = 1;
// Refuses without a prompt. It differs from the default state above, which leaves the decision to
// the runtime's usual handling.
inline constexpr int kPermissionStateDeny = 2;
// COREWEBVIEW2_PROCESS_FAILED_KIND
inline constexpr int kBrowserProcessExited = 0;
// The page's renderer is gone but the browser process is still there, so the same view can be
// brought back with Reload. After the browser process itself has exited, the view is closed and
// has to be created anew.
inline constexpr int kRenderProcessExited = 1;
// The renderer still exists but does not react. The runtime may report this more than once while
// the hang lasts, so a handler has to cope with repeats.
inline constexpr int kRenderProcessUnresponsive = 2;
// Only a frame's renderer ended; the top-level document lives on.
inline constexpr int kFrameRenderProcessExited = 3;

// Unused methods keep their slot with this type.
using Placeholder = void*;

struct UnknownVtbl {
  // On success the callee has added a reference to what it stores in out, and the caller owes a
  // Release for it.
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(void* self, REFIID iid, void** out);
  ULONG(STDMETHODCALLTYPE* AddRef)(void* self);
  // Returns the count that is left. The object may be destroyed inside this call, so the pointer
  // is dead to a caller that has given back its last reference.
  ULONG(STDMETHODCALLTYPE* Release)(void* self);
};

// An interface pointer's object: its vtable pointer first, nothing else.
template <class Vtbl>
struct Object {
  // Has to stay the first and only data member, at offset 0, since that is where COM code on both
  // sides looks for the table. A virtual function in this struct would put a second, compiler-made
  // table pointer in front of it. It is public because Handler sets it and callers reach the typed
  // methods through it, as in view->vtbl->Reload(view).
  const Vtbl* vtbl;
  // The three IUnknown methods have wrappers so that generic code can manage lifetimes without
  // knowing which interface it holds; the other methods are called through vtbl with the object
  // passed as self.
  ULONG AddRef() { return unknown().AddRef(this); }
  ULONG Release() { return unknown().Release(this); }
  // Asks the object for another of its interfaces by id, for example a controller for
  // kIidController2. An older runtime may not have it, so the result has to be checked before out
  // is used.
  HRESULT QueryInterface(REFIID iid, void** out) { return unknown().QueryInterface(this, iid, out); }

 private:
  // Views any table as its first three slots. This holds because each Vtbl struct here begins with
  // UnknownVtbl, directly or through a base member: Controller2Vtbl starts with ControllerVtbl,
  // which starts with UnknownVtbl. The cast also works while Vtbl is still only declared. A new
  // table that starts with anything else would make AddRef and Release call a wrong function.
  const UnknownVtbl& unknown() const { return *reinterpret_cast<const UnknownVtbl*>(vtbl); }
};

// Declared ahead to break a circle: the tables name interface pointers in their parameters, and
// the interfaces are built on Object of a table. Object stores only a pointer to its table, so an
// incomplete type is enough until the definitions further down.
struct EnvironmentVtbl;
struct EnvironmentOptionsVtbl;
struct EnvironmentCompletedVtbl;
struct ControllerCompletedVtbl;
struct ControllerVtbl;
struct Controller2Vtbl;
struct WebViewVtbl;
struct SettingsVtbl;
struct WebMessageReceivedHandlerVtbl;
struct WebMessageReceivedArgsVtbl;
struct WebMessageReceivedArgs2Vtbl;
struct ObjectCollectionViewVtbl;
struct FileVtbl;
struct WebResourceRequestedHandlerVtbl;
struct WebResourceRequestedArgsVtbl;
struct WebResourceRequestVtbl;
struct HttpRequestHeadersVtbl;
struct WebResourceResponseVtbl;
struct NavigationStartingHandlerVtbl;
struct NavigationStartingArgsVtbl;
struct NewWindowRequestedHandlerVtbl;
struct NewWindowRequestedArgsVtbl;
struct PermissionRequestedHandlerVtbl;
struct PermissionRequestedArgsVtbl;
struct ProcessFailedHandlerVtbl;
struct ProcessFailedArgsVtbl;

// A distinct empty struct for each interface instead of aliases, so that a handler or argument of
// the wrong kind is refused by the compiler. None of them derives from another or from the
// IUnknown of the Windows headers, so moving between interfaces takes QueryInterface or a cast.
struct ICoreWebView2Environment : Object<EnvironmentVtbl> {};
struct ICoreWebView2EnvironmentOptions : Object<EnvironmentOptionsVtbl> {};
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : Object<EnvironmentCompletedVtbl> {};
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : Object<ControllerCompletedVtbl> {};
struct ICoreWebView2Controller : Object<ControllerVtbl> {};
// Not a C++ subclass of ICoreWebView2Controller, although its table repeats that interface's slots
// first. It is obtained by asking the controller for kIidController2.
struct ICoreWebView2Controller2 : Object<Controller2Vtbl> {};
struct ICoreWebView2 : Object<WebViewVtbl> {};
struct ICoreWebView2Settings : Object<SettingsVtbl> {};
// One of the interfaces the program implements: Handler derives from it, sets vtbl to its own
// static table and keeps its function and count behind that pointer, where the runtime does not
// look.
struct ICoreWebView2WebMessageReceivedEventHandler : Object<WebMessageReceivedHandlerVtbl> {};
struct ICoreWebView2WebMessageReceivedEventArgs : Object<WebMessageReceivedArgsVtbl> {};
struct ICoreWebView2WebMessageReceivedEventArgs2 : Object<WebMessageReceivedArgs2Vtbl> {};
struct ICoreWebView2ObjectCollectionView : Object<ObjectCollectionViewVtbl> {};
struct ICoreWebView2File : Object<FileVtbl> {};
struct ICoreWebView2WebResourceRequestedEventHandler : Object<WebResourceRequestedHandlerVtbl> {};
struct ICoreWebView2WebResourceRequestedEventArgs : Object<WebResourceRequestedArgsVtbl> {};
struct ICoreWebView2WebResourceRequest : Object<WebResourceRequestVtbl> {};
struct ICoreWebView2HttpRequestHeaders : Object<HttpRequestHeadersVtbl> {};
struct ICoreWebView2WebResourceResponse : Object<WebResourceResponseVtbl> {};
struct ICoreWebView2NavigationStartingEventHandler : Object<NavigationStartingHandlerVtbl> {};
struct ICoreWebView2NavigationStartingEventArgs : Object<NavigationStartingArgsVtbl> {};
struct ICoreWebView2NewWindowRequestedEventHandler : Object<NewWindowRequestedHandlerVtbl> {};
struct ICoreWebView2NewWindowRequestedEventArgs : Object<NewWindowRequestedArgsVtbl> {};
struct ICoreWebView2PermissionRequestedEventHandler : Object<PermissionRequestedHandlerVtbl> {};
struct ICoreWebView2PermissionRequestedEventArgs : Object<PermissionRequestedArgsVtbl> {};
struct ICoreWebView2ProcessFailedEventHandler : Object<ProcessFailedHandlerVtbl> {};
struct ICoreWebView2ProcessFailedEventArgs : Object<ProcessFailedArgsVtbl> {};

// Declares one typed slot as a function pointer. The object comes first as an explicit self, which
// is how a COM method receives it, and STDMETHODCALLTYPE fixes the calling convention, which
// matters on 32-bit x86. __VA_OPT__ emits the comma only when parameters follow: Close becomes
// (ICoreWebView2Controller* self), while put_IsVisible becomes (ICoreWebView2Controller* self,
// BOOL visible).
#define VELLORAND_WV2_METHOD(Self, name, ...) \
  HRESULT(STDMETHODCALLTYPE* name)(Self * self __VA_OPT__(, ) __VA_ARGS__)

// Slots 0 to 2 are IUnknown's, so the first method declared after the unknown member sits in slot
// 3. The same counting holds in the tables below that start with this member.
struct EnvironmentVtbl {
  UnknownVtbl unknown;
  // Asynchronous: the returned HRESULT only tells whether the request was accepted. The controller
  // or the failure arrives later in the handler's Invoke, on the thread that made the request,
  // which must therefore pump messages.
  VELLORAND_WV2_METHOD(ICoreWebView2Environment, CreateCoreWebView2Controller, HWND parent,
                       ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler);
  // Builds the answer that a WebResourceRequested handler gives to put_Response. The headers are
  // one string with a line for each header, and the body is read from the stream. The caller owns
  // a reference to the new response and gives it back with Release.
  VELLORAND_WV2_METHOD(ICoreWebView2Environment, CreateWebResourceResponse, IStream* content, int status,
                       LPCWSTR reason, LPCWSTR headers, ICoreWebView2WebResourceResponse** response);
  // The string is allocated by the runtime and freed by the caller with CoTaskMemFree; CoString
  // does both halves, with out() as the argument here.
  VELLORAND_WV2_METHOD(ICoreWebView2Environment, get_BrowserVersionString, LPWSTR* version);
};

// Here the roles are reversed: the runtime is the caller and reads the options while it creates an
// environment, so an object handed to it needs a working function in each of the eight method
// slots, 3 to 10. Handler does not fit this table, as it supplies only Invoke.
struct EnvironmentOptionsVtbl {
  UnknownVtbl unknown;
  // An implementation returns a fresh CoTaskMemAlloc copy, because the caller frees what it
  // receives. A pointer to a literal or to a member's buffer would be freed as well and corrupt
  // the heap.
  VELLORAND_WV2_METHOD(ICoreWebView2EnvironmentOptions, get_AdditionalBrowserArguments, LPWSTR* value);
  VELLORAND_WV2_METHOD(ICoreWebView2EnvironmentOptions, put_AdditionalBrowserArguments, LPCWSTR value);
  VELLORAND_WV2_METHOD(ICoreWebView2EnvironmentOptions, get_Language, LPWSTR* value);
  VELLORAND_WV2_METHOD(ICoreWebView2EnvironmentOptions, put_Language, LPCWSTR value);
  // Names the runtime version the host was built against; environment creation fails when the
  // installed runtime is older than that.
  VELLORAND_WV2_METHOD(ICoreWebView2EnvironmentOptions, get_TargetCompatibleBrowserVersion, LPWSTR* value);
  VELLORAND_WV2_METHOD(ICoreWebView2EnvironmentOptions, put_TargetCompatibleBrowserVersion, LPCWSTR value);
  // BOOL is a 32-bit integer. Writing through a pointer to a one-byte C++ bool would overrun it.
  VELLORAND_WV2_METHOD(ICoreWebView2EnvironmentOptions, get_AllowSingleSignOnUsingOSPrimaryAccount,
                       BOOL* allow);
  VELLORAND_WV2_METHOD(ICoreWebView2EnvironmentOptions, put_AllowSingleSignOnUsingOSPrimaryAccount,
                       BOOL allow);
};

// The table behind EnvironmentCompletedHandler. Its Invoke parameters after self have to match
// that alias's template arguments, HRESULT and ICoreWebView2Environment*, or the initialization of
// Handler's static table does not compile.
struct EnvironmentCompletedVtbl {
  UnknownVtbl unknown;
  // The result is to be looked at first, as there is no usable environment after a failure. The
  // pointer is lent for the duration of the call; a host that keeps it takes its own reference
  // with AddRef.
  VELLORAND_WV2_METHOD(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, Invoke, HRESULT result,
                       ICoreWebView2Environment* environment);
};

// Same shape as the environment's completion table, with a controller as the second argument. It
// is a separate type so that the two handlers cannot be exchanged.
struct ControllerCompletedVtbl {
  UnknownVtbl unknown;
  // The controller is only lent to the call. Keeping it alive takes an AddRef, since the view goes
  // away with the controller.
  VELLORAND_WV2_METHOD(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, Invoke, HRESULT result,
                       ICoreWebView2Controller* controller);
};

// The declared part covers slots 3 to 25. Methods can only be appended in their released order:
// leaving out one of the unused entries would shift all that follow, and a call to Close would
// land in its neighbour.
struct ControllerVtbl {
  UnknownVtbl unknown;
  VELLORAND_WV2_METHOD(ICoreWebView2Controller, get_IsVisible, BOOL* visible);
  VELLORAND_WV2_METHOD(ICoreWebView2Controller, put_IsVisible, BOOL visible);
  VELLORAND_WV2_METHOD(ICoreWebView2Controller, get_Bounds, RECT* bounds);
  // The rectangle is passed by value, in client coordinates of the parent window. The view does
  // not follow the window's size on its own, so the host calls this again on each resize.
  VELLORAND_WV2_METHOD(ICoreWebView2Controller, put_Bounds, RECT bounds);
  // The sixteen placeholders from here to put_ParentWindow fill slots 7 to 22. Being plain void
  // pointers they cannot be called by accident; using one means giving it its real signature in
  // this same place.
  Placeholder get_ZoomFactor;
  Placeholder put_ZoomFactor;
  Placeholder add_ZoomFactorChanged;
  Placeholder remove_ZoomFactorChanged;
  Placeholder SetBoundsAndZoomFactor;
  Placeholder MoveFocus;
  Placeholder add_MoveFocusRequested;
  Placeholder remove_MoveFocusRequested;
  Placeholder add_GotFocus;
  Placeholder remove_GotFocus;
  Placeholder add_LostFocus;
  Placeholder remove_LostFocus;
  Placeholder add_AcceleratorKeyPressed;
  Placeholder remove_AcceleratorKeyPressed;
  Placeholder get_ParentWindow;
  Placeholder put_ParentWindow;
  // Called when the parent window moves, so that popups the view has placed by screen position,
  // such as drop-down lists, move with it. Without parameters, this is one of the entries for
  // which the macro leaves out the comma.
  VELLORAND_WV2_METHOD(ICoreWebView2Controller, NotifyParentWindowPositionChanged);
  // Shuts the view down and breaks its ties to the host window. Releasing references alone is not
  // the orderly way to end it, and the view's methods fail afterwards.
  VELLORAND_WV2_METHOD(ICoreWebView2Controller, Close);
  // The way from the hosting side to the page side. The view comes back with a reference of its
  // own, which the host has to release separately from the controller's.
  VELLORAND_WV2_METHOD(ICoreWebView2Controller, get_CoreWebView2, ICoreWebView2** view);
};

// Embeds the whole earlier table as COM inheritance lays it out: 26 slots, numbered 0 to 25, so
// the two new methods take 26 and 27. Adding a slot to ControllerVtbl would push these out of
// place, which the checks below report.
struct Controller2Vtbl {
  ControllerVtbl base;
  VELLORAND_WV2_METHOD(ICoreWebView2Controller2, get_DefaultBackgroundColor, Color* color);
  // The color fills the view before a page has painted and where the page is transparent. The
  // runtime takes an alpha of 0 or 255 and rejects values between them.
  VELLORAND_WV2_METHOD(ICoreWebView2Controller2, put_DefaultBackgroundColor, Color color);
};

// The view's table up to slot 57. The methods in use are scattered over it, so the placeholders
// between them carry the distances; their names serve the slot checks and show where a method
// belongs when it comes into use.
struct WebViewVtbl {
  UnknownVtbl unknown;
  VELLORAND_WV2_METHOD(ICoreWebView2, get_Settings, ICoreWebView2Settings** settings);
  VELLORAND_WV2_METHOD(ICoreWebView2, get_Source, LPWSTR* uri);
  // Starts the navigation and returns before the page has loaded. The NavigationStarting handlers
  // run for it too, so a host that filters there also filters its own calls.
  VELLORAND_WV2_METHOD(ICoreWebView2, Navigate, LPCWSTR uri);
  Placeholder NavigateToString;
  // The runtime takes its own reference to the handler. One made with Handler::make starts with a
  // reference of the caller's, which is to be released after this call or the handler is never
  // freed.
  VELLORAND_WV2_METHOD(ICoreWebView2, add_NavigationStarting,
                       ICoreWebView2NavigationStartingEventHandler* handler, EventRegistrationToken* token);
  // Takes the token that add_NavigationStarting wrote. Passing a token from another event does not
  // unsubscribe this one, and the type alone does not catch the mix-up.
  VELLORAND_WV2_METHOD(ICoreWebView2, remove_NavigationStarting, EventRegistrationToken token);
  // Fourteen unused entries, slots 9 to 22. An event takes two slots, add_ and remove_, so both
  // stay even when neither is called.
  Placeholder add_ContentLoading;
  Placeholder remove_ContentLoading;
  Placeholder add_SourceChanged;
  Placeholder remove_SourceChanged;
  Placeholder add_HistoryChanged;
  Placeholder remove_HistoryChanged;
  Placeholder add_NavigationCompleted;
  Placeholder remove_NavigationCompleted;
  Placeholder add_FrameNavigationStarting;
  Placeholder remove_FrameNavigationStarting;
  Placeholder add_FrameNavigationCompleted;
  Placeholder remove_FrameNavigationCompleted;
  Placeholder add_ScriptDialogOpening;
  Placeholder remove_ScriptDialogOpening;
  // Slot 23. The handler's decision goes back through the event arguments, not through its return
  // value.
  VELLORAND_WV2_METHOD(ICoreWebView2, add_PermissionRequested,
                       ICoreWebView2PermissionRequestedEventHandler* handler, EventRegistrationToken* token);
  VELLORAND_WV2_METHOD(ICoreWebView2, remove_PermissionRequested, EventRegistrationToken token);
  // Tells the host that one of the browser's processes has ended or hangs; the kind is read from
  // the arguments and decides whether Reload is enough or the view has to be rebuilt.
  VELLORAND_WV2_METHOD(ICoreWebView2, add_ProcessFailed, ICoreWebView2ProcessFailedEventHandler* handler,
                       EventRegistrationToken* token);
  VELLORAND_WV2_METHOD(ICoreWebView2, remove_ProcessFailed, EventRegistrationToken token);
  // Four unused script and capture entries, slots 27 to 30.
  Placeholder AddScriptToExecuteOnDocumentCreated;
  Placeholder RemoveScriptToExecuteOnDocumentCreated;
  Placeholder ExecuteScript;
  Placeholder CapturePreview;
  VELLORAND_WV2_METHOD(ICoreWebView2, Reload);
  // Host to page. The text has to be valid JSON, and the page receives the parsed value in its
  // message event, so a plain string needs its own quotation marks: "ready" has to be sent with
  // them.
  VELLORAND_WV2_METHOD(ICoreWebView2, PostWebMessageAsJson, LPCWSTR json);
  Placeholder PostWebMessageAsString;
  // Page to host, the counterpart of PostWebMessageAsJson. Registering before the first Navigate
  // keeps messages that a page sends while loading from being missed.
  VELLORAND_WV2_METHOD(ICoreWebView2, add_WebMessageReceived,
                       ICoreWebView2WebMessageReceivedEventHandler* handler, EventRegistrationToken* token);
  VELLORAND_WV2_METHOD(ICoreWebView2, remove_WebMessageReceived, EventRegistrationToken token);
  // Eight unused entries, slots 36 to 43.
  Placeholder CallDevToolsProtocolMethod;
  Placeholder get_BrowserProcessId;
  Placeholder get_CanGoBack;
  Placeholder get_CanGoForward;
  Placeholder GoBack;
  Placeholder GoForward;
  Placeholder GetDevToolsProtocolEventReceiver;
  Placeholder Stop;
  // Slot 44. Raised when a page asks for a new window; unless the handler marks the event as
  // handled, the runtime opens a window itself.
  VELLORAND_WV2_METHOD(ICoreWebView2, add_NewWindowRequested,
                       ICoreWebView2NewWindowRequestedEventHandler* handler, EventRegistrationToken* token);
  VELLORAND_WV2_METHOD(ICoreWebView2, remove_NewWindowRequested, EventRegistrationToken token);
  // Nine unused entries, slots 46 to 54.
  Placeholder add_DocumentTitleChanged;
  Placeholder remove_DocumentTitleChanged;
  Placeholder get_DocumentTitle;
  Placeholder AddHostObjectToScript;
  Placeholder RemoveHostObjectFromScript;
  Placeholder OpenDevToolsWindow;
  Placeholder add_ContainsFullScreenElementChanged;
  Placeholder remove_ContainsFullScreenElementChanged;
  Placeholder get_ContainsFullScreenElement;
  // Subscribing is only half of the setup: the event is raised for addresses that match a filter
  // added with AddWebResourceRequestedFilter, so without one the handler is never called.
  VELLORAND_WV2_METHOD(ICoreWebView2, add_WebResourceRequested,
                       ICoreWebView2WebResourceRequestedEventHandler* handler, EventRegistrationToken* token);
  VELLORAND_WV2_METHOD(ICoreWebView2, remove_WebResourceRequested, EventRegistrationToken token);
  // The address pattern may hold the wildcards * and ?, and kWebResourceContextAll makes it match
  // whatever kind of resource is asked for. The enum is declared as int, which has the same size
  // in the binary interface. This is the last slot declared; later ones exist in the runtime's
  // table but cannot be reached from here.
  VELLORAND_WV2_METHOD(ICoreWebView2, AddWebResourceRequestedFilter, LPCWSTR uri, int context);
};

// Nine get and put pairs in slots 3 to 20, declared in full without placeholders. A change applies
// from the next navigation on, so settings belong before the first Navigate.
struct SettingsVtbl {
  UnknownVtbl unknown;
  VELLORAND_WV2_METHOD(ICoreWebView2Settings, get_IsScriptEnabled, BOOL* value);
  VELLORAND_WV2_METHOD(ICoreWebView2Settings, put_IsScriptEnabled, BOOL value);
  VELLORAND_WV2_METHOD(ICoreWebView2Settings, get_IsWebMessageEnabled, BOOL* value);
  // Switches the message channel in both directions. With FALSE, PostWebMessageAsJson fails and
  // the page's messages do not raise the received event.
  VELLORAND_WV2_METHOD(ICoreWebView2Settings, put_IsWebMessageEnabled, BOOL value);
  VELLORAND_WV2_METHOD(ICoreWebView2Settings, get_AreDefaultScriptDialogsEnabled, BOOL* value);
  VELLORAND_WV2_METHOD(ICoreWebView2Settings, put_AreDefaultScriptDialogsEnabled, BOOL value);
  VELLORAND_WV2_METHOD(ICoreWebView2Settings, get_IsStatusBarEnabled, BOOL* value);
  VELLORAND_WV2_METHOD(ICoreWebView2Settings, put_IsStatusBarEnabled, BOOL value);
  VELLORAND_WV2_METHOD(ICoreWebView2Settings, get_AreDevToolsEnabled, BOOL* value);
  // Covers the developer tools opened from the context menu or by keyboard shortcut.
  VELLORAND_WV2_METHOD(ICoreWebView2Settings, put_AreDevToolsEnabled, BOOL value);
  VELLORAND_WV2_METHOD(ICoreWebView2Settings, get_AreDefaultContextMenusEnabled, BOOL* value);
  VELLORAND_WV2_METHOD(ICoreWebView2Settings, put_AreDefaultContextMenusEnabled, BOOL value);
  VELLORAND_WV2_METHOD(ICoreWebView2Settings, get_AreHostObjectsAllowed, BOOL* value);
  // Concerns native objects offered to scripts through AddHostObjectToScript, which is a mere
  // placeholder in WebViewVtbl.
  VELLORAND_WV2_METHOD(ICoreWebView2Settings, put_AreHostObjectsAllowed, BOOL value);
  VELLORAND_WV2_METHOD(ICoreWebView2Settings, get_IsZoomControlEnabled, BOOL* value);
  // Concerns zooming by the user, with Ctrl and the wheel or keys; it does not stop the host from
  // setting a zoom factor.
  VELLORAND_WV2_METHOD(ICoreWebView2Settings, put_IsZoomControlEnabled, BOOL value);
  VELLORAND_WV2_METHOD(ICoreWebView2Settings, get_IsBuiltInErrorPageEnabled, BOOL* value);
  // With FALSE, a failed navigation shows a blank page in place of the browser's error page.
  VELLORAND_WV2_METHOD(ICoreWebView2Settings, put_IsBuiltInErrorPageEnabled, BOOL value);
};

// Table of the page-to-host message handler. The sender and the arguments are lent for the call,
// so a handler that defers its work copies the strings out first or takes references.
struct WebMessageReceivedHandlerVtbl {
  UnknownVtbl unknown;
  VELLORAND_WV2_METHOD(ICoreWebView2WebMessageReceivedEventHandler, Invoke, ICoreWebView2* sender,
                       ICoreWebView2WebMessageReceivedEventArgs* args);
};

struct WebMessageReceivedArgsVtbl {
  UnknownVtbl unknown;
  // Address of the document that posted the message, which lets a handler judge the sender before
  // it acts on the content. The string is the caller's to free.
  VELLORAND_WV2_METHOD(ICoreWebView2WebMessageReceivedEventArgs, get_Source, LPWSTR* source);
  // Gives the message as JSON text, whatever type the page posted: the string hi arrives as four
  // characters, its quotation marks included, and an object arrives in braces.
  VELLORAND_WV2_METHOD(ICoreWebView2WebMessageReceivedEventArgs, get_WebMessageAsJson, LPWSTR* json);
  // Not called, yet it cannot be dropped as the trailing entry: WebMessageReceivedArgs2Vtbl
  // continues after this table, and without slot 5 here its own method would move from slot 6 to
  // 5.
  Placeholder TryGetWebMessageAsString;
};

// The extended arguments, reached by asking the event's arguments for kIidWebMessageReceivedArgs2.
// A message handler still gets the basic type in Invoke and releases the extended pointer when
// done.
struct WebMessageReceivedArgs2Vtbl {
  WebMessageReceivedArgsVtbl base;
  // The objects a page sent along with its message, such as the files of a drop, for which JSON
  // has no form.
  VELLORAND_WV2_METHOD(ICoreWebView2WebMessageReceivedEventArgs2, get_AdditionalObjects,
                       ICoreWebView2ObjectCollectionView** objects);
};

// An indexed, read-only list. Valid indexes run from 0 to the count minus 1, so a loop over an
// empty list makes no GetValueAtIndex call.
struct ObjectCollectionViewVtbl {
  UnknownVtbl unknown;
  VELLORAND_WV2_METHOD(ICoreWebView2ObjectCollectionView, get_Count, UINT32* count);
  // Hands out the general Windows IUnknown, not one of the structs in this namespace, because the
  // entries may be of different kinds. QueryInterface with kIidFile tells whether an entry is a
  // file; both the entry and the file pointer then need a Release.
  VELLORAND_WV2_METHOD(ICoreWebView2ObjectCollectionView, GetValueAtIndex, UINT32 index, IUnknown** value);
};

struct FileVtbl {
  UnknownVtbl unknown;
  // The path on disk behind a File object of the page, something the page's own script is not
  // told. The string is the caller's to free.
  VELLORAND_WV2_METHOD(ICoreWebView2File, get_Path, LPWSTR* path);
};

// Table of the handler that can answer a page's requests from inside the program. It runs for the
// addresses chosen by the view's filters.
struct WebResourceRequestedHandlerVtbl {
  UnknownVtbl unknown;
  VELLORAND_WV2_METHOD(ICoreWebView2WebResourceRequestedEventHandler, Invoke, ICoreWebView2* sender,
                       ICoreWebView2WebResourceRequestedEventArgs* args);
};

// The way in and the way out of one intercepted request: the handler reads get_Request and stores
// its answer with put_Response.
struct WebResourceRequestedArgsVtbl {
  UnknownVtbl unknown;
  VELLORAND_WV2_METHOD(ICoreWebView2WebResourceRequestedEventArgs, get_Request,
                       ICoreWebView2WebResourceRequest** request);
  // A property's getter and setter are two separate slots, so the unused getter has to hold slot 4
  // to keep put_Response in 5.
  Placeholder get_Response;
  // Takes a response made by the environment's CreateWebResourceResponse. If a handler returns
  // without setting one, the request goes on to the network as usual.
  VELLORAND_WV2_METHOD(ICoreWebView2WebResourceRequestedEventArgs, put_Response,
                       ICoreWebView2WebResourceResponse* response);
};

// Seven entries, slots 3 to 9, of which three are called. The unused setters and body accessors
// lie between them and keep the distances.
struct WebResourceRequestVtbl {
  UnknownVtbl unknown;
  VELLORAND_WV2_METHOD(ICoreWebView2WebResourceRequest, get_Uri, LPWSTR* uri);
  Placeholder put_Uri;
  // The HTTP verb as text, so that a handler can tell a GET from a preflight OPTIONS request.
  VELLORAND_WV2_METHOD(ICoreWebView2WebResourceRequest, get_Method, LPWSTR* method);
  Placeholder put_Method;
  Placeholder get_Content;
  Placeholder put_Content;
  // Returns an object with its own reference, to be released apart from the request it came from.
  VELLORAND_WV2_METHOD(ICoreWebView2WebResourceRequest, get_Headers,
                       ICoreWebView2HttpRequestHeaders** headers);
};

// Cut off after its first method, as single headers are looked up by name and the iterators are
// not used.
struct HttpRequestHeadersVtbl {
  UnknownVtbl unknown;
  // The value is a new string for the caller to free, and is to be read only if the call
  // succeeded; a request need not carry the header asked for.
  VELLORAND_WV2_METHOD(ICoreWebView2HttpRequestHeaders, GetHeader, LPCWSTR name, LPWSTR* value);
};

// No methods beyond IUnknown: the host creates a response complete with status, headers and body,
// passes it to put_Response and releases it, and reads nothing back.
struct WebResourceResponseVtbl {
  UnknownVtbl unknown;
};

// Table of the handler that sees a navigation before it happens and can still stop it.
struct NavigationStartingHandlerVtbl {
  UnknownVtbl unknown;
  VELLORAND_WV2_METHOD(ICoreWebView2NavigationStartingEventHandler, Invoke, ICoreWebView2* sender,
                       ICoreWebView2NavigationStartingEventArgs* args);
};

struct NavigationStartingArgsVtbl {
  UnknownVtbl unknown;
  // The address about to be loaded, which the handler compares with what it permits. After a
  // redirect the event comes again with the new address.
  VELLORAND_WV2_METHOD(ICoreWebView2NavigationStartingEventArgs, get_Uri, LPWSTR* uri);
  // Four unused entries, slots 4 to 7, ahead of the setter in slot 8.
  Placeholder get_IsUserInitiated;
  Placeholder get_IsRedirected;
  Placeholder get_RequestHeaders;
  Placeholder get_Cancel;
  // Has to be called before the handler returns, as the navigation goes ahead right after that.
  // TRUE drops it and leaves the current page in place.
  VELLORAND_WV2_METHOD(ICoreWebView2NavigationStartingEventArgs, put_Cancel, BOOL cancel);
};

// Table of the handler for window.open and for links that target a new window.
struct NewWindowRequestedHandlerVtbl {
  UnknownVtbl unknown;
  VELLORAND_WV2_METHOD(ICoreWebView2NewWindowRequestedEventHandler, Invoke, ICoreWebView2* sender,
                       ICoreWebView2NewWindowRequestedEventArgs* args);
};

struct NewWindowRequestedArgsVtbl {
  UnknownVtbl unknown;
  VELLORAND_WV2_METHOD(ICoreWebView2NewWindowRequestedEventArgs, get_Uri, LPWSTR* uri);
  // Two unused entries, slots 5 and 4 in reverse of the usual order: the released interface has
  // put_NewWindow before get_NewWindow here, unlike the get-then-put pairs elsewhere.
  Placeholder put_NewWindow;
  Placeholder get_NewWindow;
  // TRUE keeps the runtime from opening its own window. With no new window supplied, the page's
  // window.open then yields nothing, and the host is free to treat the address otherwise.
  VELLORAND_WV2_METHOD(ICoreWebView2NewWindowRequestedEventArgs, put_Handled, BOOL handled);
};

// Table of the handler asked when a page wants a guarded feature, such as the microphone or the
// clipboard.
struct PermissionRequestedHandlerVtbl {
  UnknownVtbl unknown;
  VELLORAND_WV2_METHOD(ICoreWebView2PermissionRequestedEventHandler, Invoke, ICoreWebView2* sender,
                       ICoreWebView2PermissionRequestedEventArgs* args);
};

struct PermissionRequestedArgsVtbl {
  UnknownVtbl unknown;
  // Address of the content that asks, so that the answer can depend on the origin as well as on
  // the kind.
  VELLORAND_WV2_METHOD(ICoreWebView2PermissionRequestedEventArgs, get_Uri, LPWSTR* uri);
  // The kind is an enum in the released header and is received as a plain int of the same size.
  // Newer runtimes may report values that a program does not know, so a handler needs a default
  // case.
  VELLORAND_WV2_METHOD(ICoreWebView2PermissionRequestedEventArgs, get_PermissionKind, int* kind);
  Placeholder get_IsUserInitiated;
  Placeholder get_State;
  // Takes one of the kPermissionState constants. A handler that returns without calling it leaves
  // the default state, and the runtime may then ask the user.
  VELLORAND_WV2_METHOD(ICoreWebView2PermissionRequestedEventArgs, put_State, int state);
};

// Table of the handler told about ended or hanging browser processes.
struct ProcessFailedHandlerVtbl {
  UnknownVtbl unknown;
  VELLORAND_WV2_METHOD(ICoreWebView2ProcessFailedEventHandler, Invoke, ICoreWebView2* sender,
                       ICoreWebView2ProcessFailedEventArgs* args);
};

struct ProcessFailedArgsVtbl {
  UnknownVtbl unknown;
  // Compared with the four process-failure constants near the top, kBrowserProcessExited to
  // kFrameRenderProcessExited; other kinds exist, so an unmatched value is not an error.
  VELLORAND_WV2_METHOD(ICoreWebView2ProcessFailedEventArgs, get_ProcessFailedKind, int* kind);
};

#undef VELLORAND_WV2_METHOD

// The interface ids, written from the released header.
inline constexpr IID kIidEnvironment{
    0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
// Interface ids serve two sides: the host passes them to QueryInterface, and Handler compares the
// one it was made with against what the runtime asks for. As inline constants they can be included
// in many sources and still be one object each.
inline constexpr IID kIidEnvironmentOptions{
    0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};
// Given to Handler::make together with the function. The wrong id still compiles, but the handler
// would then answer the runtime's query for its real interface with E_NOINTERFACE.
inline constexpr IID kIidEnvironmentCompleted{
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
inline constexpr IID kIidControllerCompleted{
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
inline constexpr IID kIidController{
    0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
// Asked of a controller at run time. It identifies the longer table, so a pointer obtained with
// kIidController must not be used as a Controller2.
inline constexpr IID kIidController2{
    0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
inline constexpr IID kIidWebView{
    0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
inline constexpr IID kIidSettings{
    0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
inline constexpr IID kIidWebMessageReceivedHandler{
    0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
inline constexpr IID kIidWebMessageReceivedArgs{
    0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
// Differs from the id of the basic arguments, as COM gives an extended interface a new id and
// leaves the old one unchanged.
inline constexpr IID kIidWebMessageReceivedArgs2{
    0x06fc7ab7, 0xc90c, 0x4297, {0x93, 0x89, 0x33, 0xca, 0x01, 0xcf, 0x6d, 0x5e}};
inline constexpr IID kIidObjectCollectionView{
    0x0f36fd87, 0x4f69, 0x4415, {0x98, 0xda, 0x88, 0x8f, 0x89, 0xfb, 0x9a, 0x33}};
// Used to recognise files among the untyped entries of an object collection.
inline constexpr IID kIidFile{0xf2c19559, 0x6bc1, 0x4583, {0xa7, 0x57, 0x90, 0x02, 0x1b, 0xe9, 0xaf, 0xec}};
inline constexpr IID kIidWebResourceRequestedHandler{
    0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
inline constexpr IID kIidWebResourceRequestedArgs{
    0x453e667f, 0x12c7, 0x49d4, {0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a}};
inline constexpr IID kIidWebResourceRequest{
    0x97055cd4, 0x512c, 0x4264, {0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5}};
inline constexpr IID kIidHttpRequestHeaders{
    0xe86cac0e, 0x5523, 0x465c, {0xb5, 0x36, 0x8f, 0xb9, 0xfc, 0x8c, 0x8c, 0x60}};
// Needed for the comparison with the slot table even if no code asks a response for this
// interface.
inline constexpr IID kIidWebResourceResponse{
    0xaafcc94f, 0xfa27, 0x48fd, {0x97, 0xdf, 0x83, 0x0e, 0xf7, 0x5a, 0xae, 0xc9}};
inline constexpr IID kIidNavigationStartingHandler{
    0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
inline constexpr IID kIidNavigationStartingArgs{
    0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};
inline constexpr IID kIidNewWindowRequestedHandler{
    0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
inline constexpr IID kIidNewWindowRequestedArgs{
    0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};
inline constexpr IID kIidPermissionRequestedHandler{
    0x15e1c6a3, 0xc72a, 0x4df3, {0x91, 0xd7, 0xd0, 0x97, 0xfb, 0xec, 0x6b, 0xfd}};
inline constexpr IID kIidPermissionRequestedArgs{
    0x973ae2ef, 0xff18, 0x4894, {0x8f, 0xb2, 0x3c, 0x75, 0x8f, 0x04, 0x68, 0x10}};
inline constexpr IID kIidProcessFailedHandler{
    0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};
inline constexpr IID kIidProcessFailedArgs{
    0x8155a9a4, 0x1474, 0x4a86, {0x8c, 0xae, 0x15, 0x1b, 0x0f, 0xa6, 0xb8, 0xca}};

namespace checks {

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" of an IID, compared with the table's text.
constexpr bool same_iid(const IID& iid, std::string_view text) {
  // Capital digits only, and the comparison below is exact, so the table has to store its ids in
  // capitals.
  constexpr const char* digits = "0123456789ABCDEF";
  // 32 digits and 4 hyphens make 36 characters. There is no room for a terminating zero, which is
  // why the result is compared by length.
  char out[36] = {};
  int at = 0;
  // Writes a fixed number of hex digits, highest first, so leading zeros are kept. For put(0x0319,
  // 4) the shifts are 12, 8, 4 and 0 and give 0, 3, 1 and 9.
  auto put = [&](unsigned long long value, int count) {
    for (int i = count - 1; i >= 0; --i) out[at++] = digits[(value >> (4 * i)) & 0xF];
  };
  put(iid.Data1, 8);
  out[at++] = '-';
  put(iid.Data2, 4);
  out[at++] = '-';
  put(iid.Data3, 4);
  out[at++] = '-';
  // The text form sets the first two bytes of Data4 apart from the other six, although they are
  // one array in the struct. Bytes are written in array order, without any swapping.
  put(iid.Data4[0], 2);
  put(iid.Data4[1], 2);
  out[at++] = '-';
  for (int i = 2; i < 8; ++i) put(iid.Data4[i], 2);
  // Text of another length also compares unequal, so an id missing from the table or cut short
  // cannot match.
  return text == std::string_view(out, 36);
}

// Turns the interface's name into the lookup key and into the message, so the name has to be
// spelled as in the slot table. As the comparison runs at compile time, a mistyped digit stops the
// build and costs nothing at run time.
#define VELLORAND_WV2_IID(Interface, constant)                      \
  static_assert(same_iid(constant, slot_table::iid_of(#Interface)), \
                #Interface " id differs from the slot table")

// One check for each of the 26 interfaces declared above. A new interface needs a line here, since
// nothing else notices that its id went unchecked.
VELLORAND_WV2_IID(ICoreWebView2Environment, kIidEnvironment);
VELLORAND_WV2_IID(ICoreWebView2EnvironmentOptions, kIidEnvironmentOptions);
VELLORAND_WV2_IID(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, kIidEnvironmentCompleted);
VELLORAND_WV2_IID(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, kIidControllerCompleted);
VELLORAND_WV2_IID(ICoreWebView2Controller, kIidController);
// Extended interfaces are checked in their own right; the check of the base id says nothing about
// theirs.
VELLORAND_WV2_IID(ICoreWebView2Controller2, kIidController2);
VELLORAND_WV2_IID(ICoreWebView2, kIidWebView);
VELLORAND_WV2_IID(ICoreWebView2Settings, kIidSettings);
VELLORAND_WV2_IID(ICoreWebView2WebMessageReceivedEventHandler, kIidWebMessageReceivedHandler);
VELLORAND_WV2_IID(ICoreWebView2WebMessageReceivedEventArgs, kIidWebMessageReceivedArgs);
VELLORAND_WV2_IID(ICoreWebView2WebMessageReceivedEventArgs2, kIidWebMessageReceivedArgs2);
VELLORAND_WV2_IID(ICoreWebView2ObjectCollectionView, kIidObjectCollectionView);
VELLORAND_WV2_IID(ICoreWebView2File, kIidFile);
VELLORAND_WV2_IID(ICoreWebView2WebResourceRequestedEventHandler, kIidWebResourceRequestedHandler);
VELLORAND_WV2_IID(ICoreWebView2WebResourceRequestedEventArgs, kIidWebResourceRequestedArgs);
VELLORAND_WV2_IID(ICoreWebView2WebResourceRequest, kIidWebResourceRequest);
VELLORAND_WV2_IID(ICoreWebView2HttpRequestHeaders, kIidHttpRequestHeaders);
VELLORAND_WV2_IID(ICoreWebView2WebResourceResponse, kIidWebResourceResponse);
VELLORAND_WV2_IID(ICoreWebView2NavigationStartingEventHandler, kIidNavigationStartingHandler);
VELLORAND_WV2_IID(ICoreWebView2NavigationStartingEventArgs, kIidNavigationStartingArgs);
VELLORAND_WV2_IID(ICoreWebView2NewWindowRequestedEventHandler, kIidNewWindowRequestedHandler);
VELLORAND_WV2_IID(ICoreWebView2NewWindowRequestedEventArgs, kIidNewWindowRequestedArgs);
VELLORAND_WV2_IID(ICoreWebView2PermissionRequestedEventHandler, kIidPermissionRequestedHandler);
VELLORAND_WV2_IID(ICoreWebView2PermissionRequestedEventArgs, kIidPermissionRequestedArgs);
VELLORAND_WV2_IID(ICoreWebView2ProcessFailedEventHandler, kIidProcessFailedHandler);
VELLORAND_WV2_IID(ICoreWebView2ProcessFailedEventArgs, kIidProcessFailedArgs);
#undef VELLORAND_WV2_IID

// Turns a byte offset into a slot number, so the table need not know the pointer size: offset 24
// with 8-byte pointers and offset 12 with 4-byte pointers are both slot 3.
constexpr int slot(std::size_t offset) {
  return static_cast<int>(offset / sizeof(void*));
}

// Compares where the compiler placed a member with the slot recorded under the same name. It
// covers position and name, not the parameters, so a signature has to be checked against the
// released header by hand.
#define VELLORAND_WV2_SLOT(Interface, Vtbl, member)                                       \
  static_assert(slot(offsetof(Vtbl, member)) == slot_table::slot_of(#Interface, #member), \
                #Interface "::" #member " is not in its slot")
// Checks that the named member is the last one. For the environment, get_BrowserVersionString is
// slot 5, so the size must be 6 pointers, 48 bytes in a 64-bit build. A method appended to a table
// fails here until it is named as the last, which also reminds one to add its slot check.
#define VELLORAND_WV2_SIZE(Interface, Vtbl, last)                                             \
  static_assert(sizeof(Vtbl) == (slot_table::slot_of(#Interface, #last) + 1) * sizeof(void*), \
                #Interface " declares members beyond " #last)

// IUnknown is checked against fixed numbers, as its layout is the base that the other tables and
// the casts in Object::unknown stand on.
static_assert(offsetof(UnknownVtbl, QueryInterface) == 0 && slot(offsetof(UnknownVtbl, AddRef)) == 1 &&
              slot(offsetof(UnknownVtbl, Release)) == 2 && sizeof(UnknownVtbl) == 3 * sizeof(void*));

// The slot checks are kept in the order of the table's members, which makes a missing line easy to
// spot.
VELLORAND_WV2_SLOT(ICoreWebView2Environment, EnvironmentVtbl, CreateCoreWebView2Controller);
VELLORAND_WV2_SLOT(ICoreWebView2Environment, EnvironmentVtbl, CreateWebResourceResponse);
VELLORAND_WV2_SLOT(ICoreWebView2Environment, EnvironmentVtbl, get_BrowserVersionString);
VELLORAND_WV2_SIZE(ICoreWebView2Environment, EnvironmentVtbl, get_BrowserVersionString);

VELLORAND_WV2_SLOT(ICoreWebView2EnvironmentOptions, EnvironmentOptionsVtbl, get_AdditionalBrowserArguments);
VELLORAND_WV2_SLOT(ICoreWebView2EnvironmentOptions, EnvironmentOptionsVtbl, put_AdditionalBrowserArguments);
VELLORAND_WV2_SLOT(ICoreWebView2EnvironmentOptions, EnvironmentOptionsVtbl, get_Language);
VELLORAND_WV2_SLOT(ICoreWebView2EnvironmentOptions, EnvironmentOptionsVtbl, put_Language);
VELLORAND_WV2_SLOT(ICoreWebView2EnvironmentOptions, EnvironmentOptionsVtbl,
                   get_TargetCompatibleBrowserVersion);
VELLORAND_WV2_SLOT(ICoreWebView2EnvironmentOptions, EnvironmentOptionsVtbl,
                   put_TargetCompatibleBrowserVersion);
VELLORAND_WV2_SLOT(ICoreWebView2EnvironmentOptions, EnvironmentOptionsVtbl,
                   get_AllowSingleSignOnUsingOSPrimaryAccount);
VELLORAND_WV2_SLOT(ICoreWebView2EnvironmentOptions, EnvironmentOptionsVtbl,
                   put_AllowSingleSignOnUsingOSPrimaryAccount);
// The options table ends at slot 10, so its size must come to 11 pointers.
VELLORAND_WV2_SIZE(ICoreWebView2EnvironmentOptions, EnvironmentOptionsVtbl,
                   put_AllowSingleSignOnUsingOSPrimaryAccount);

// For the handler tables the pair of checks pins Invoke to slot 3 and to the end of the table,
// which is the shape Handler's two-part initializer fills.
VELLORAND_WV2_SLOT(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, EnvironmentCompletedVtbl,
                   Invoke);
VELLORAND_WV2_SIZE(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, EnvironmentCompletedVtbl,
                   Invoke);
VELLORAND_WV2_SLOT(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, ControllerCompletedVtbl,
                   Invoke);
VELLORAND_WV2_SIZE(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, ControllerCompletedVtbl,
                   Invoke);

VELLORAND_WV2_SLOT(ICoreWebView2Controller, ControllerVtbl, get_IsVisible);
VELLORAND_WV2_SLOT(ICoreWebView2Controller, ControllerVtbl, put_IsVisible);
VELLORAND_WV2_SLOT(ICoreWebView2Controller, ControllerVtbl, get_Bounds);
VELLORAND_WV2_SLOT(ICoreWebView2Controller, ControllerVtbl, put_Bounds);
// Placeholders are checked like real methods. A swapped pair of them would do no harm today but
// would mislead whoever gives one its signature later.
VELLORAND_WV2_SLOT(ICoreWebView2Controller, ControllerVtbl, get_ZoomFactor);
VELLORAND_WV2_SLOT(ICoreWebView2Controller, ControllerVtbl, put_ZoomFactor);
VELLORAND_WV2_SLOT(ICoreWebView2Controller, ControllerVtbl, add_ZoomFactorChanged);
VELLORAND_WV2_SLOT(ICoreWebView2Controller, ControllerVtbl, remove_ZoomFactorChanged);
VELLORAND_WV2_SLOT(ICoreWebView2Controller, ControllerVtbl, SetBoundsAndZoomFactor);
VELLORAND_WV2_SLOT(ICoreWebView2Controller, ControllerVtbl, MoveFocus);
VELLORAND_WV2_SLOT(ICoreWebView2Controller, ControllerVtbl, add_MoveFocusRequested);
VELLORAND_WV2_SLOT(ICoreWebView2Controller, ControllerVtbl, remove_MoveFocusRequested);
VELLORAND_WV2_SLOT(ICoreWebView2Controller, ControllerVtbl, add_GotFocus);
VELLORAND_WV2_SLOT(ICoreWebView2Controller, ControllerVtbl, remove_GotFocus);
VELLORAND_WV2_SLOT(ICoreWebView2Controller, ControllerVtbl, add_LostFocus);
VELLORAND_WV2_SLOT(ICoreWebView2Controller, ControllerVtbl, remove_LostFocus);
VELLORAND_WV2_SLOT(ICoreWebView2Controller, ControllerVtbl, add_AcceleratorKeyPressed);
VELLORAND_WV2_SLOT(ICoreWebView2Controller, ControllerVtbl, remove_AcceleratorKeyPressed);
VELLORAND_WV2_SLOT(ICoreWebView2Controller, ControllerVtbl, get_ParentWindow);
VELLORAND_WV2_SLOT(ICoreWebView2Controller, ControllerVtbl, put_ParentWindow);
VELLORAND_WV2_SLOT(ICoreWebView2Controller, ControllerVtbl, NotifyParentWindowPositionChanged);
VELLORAND_WV2_SLOT(ICoreWebView2Controller, ControllerVtbl, Close);
// Expected in slot 25; as the last entry it is the first to move if anything above it is lost or
// doubled.
VELLORAND_WV2_SLOT(ICoreWebView2Controller, ControllerVtbl, get_CoreWebView2);
VELLORAND_WV2_SIZE(ICoreWebView2Controller, ControllerVtbl, get_CoreWebView2);
// Only the members added by the second interface are looked up here. Those inside base have been
// checked through ControllerVtbl, and offsetof counts base's 26 slots in front, giving byte 208
// with 8-byte pointers.
VELLORAND_WV2_SLOT(ICoreWebView2Controller2, Controller2Vtbl, get_DefaultBackgroundColor);
VELLORAND_WV2_SLOT(ICoreWebView2Controller2, Controller2Vtbl, put_DefaultBackgroundColor);
// Two more than the base: 28 pointers in all.
VELLORAND_WV2_SIZE(ICoreWebView2Controller2, Controller2Vtbl, put_DefaultBackgroundColor);

VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, get_Settings);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, get_Source);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, Navigate);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, NavigateToString);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, add_NavigationStarting);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, remove_NavigationStarting);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, add_ContentLoading);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, remove_ContentLoading);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, add_SourceChanged);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, remove_SourceChanged);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, add_HistoryChanged);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, remove_HistoryChanged);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, add_NavigationCompleted);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, remove_NavigationCompleted);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, add_FrameNavigationStarting);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, remove_FrameNavigationStarting);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, add_FrameNavigationCompleted);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, remove_FrameNavigationCompleted);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, add_ScriptDialogOpening);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, remove_ScriptDialogOpening);
// After the fourteen placeholders, the first place where a miscount among them would reach a
// method that is called.
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, add_PermissionRequested);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, remove_PermissionRequested);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, add_ProcessFailed);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, remove_ProcessFailed);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, AddScriptToExecuteOnDocumentCreated);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, RemoveScriptToExecuteOnDocumentCreated);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, ExecuteScript);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, CapturePreview);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, Reload);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, PostWebMessageAsJson);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, PostWebMessageAsString);
// Expected in slot 34, with its remove_ partner right behind it.
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, add_WebMessageReceived);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, remove_WebMessageReceived);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, CallDevToolsProtocolMethod);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, get_BrowserProcessId);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, get_CanGoBack);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, get_CanGoForward);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, GoBack);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, GoForward);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, GetDevToolsProtocolEventReceiver);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, Stop);
// Expected in slot 44, after the eight unused entries that follow the message methods.
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, add_NewWindowRequested);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, remove_NewWindowRequested);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, add_DocumentTitleChanged);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, remove_DocumentTitleChanged);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, get_DocumentTitle);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, AddHostObjectToScript);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, RemoveHostObjectFromScript);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, OpenDevToolsWindow);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, add_ContainsFullScreenElementChanged);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, remove_ContainsFullScreenElementChanged);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, get_ContainsFullScreenElement);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, add_WebResourceRequested);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, remove_WebResourceRequested);
VELLORAND_WV2_SLOT(ICoreWebView2, WebViewVtbl, AddWebResourceRequestedFilter);
// The view's table must come to 58 pointers, 464 bytes in a 64-bit build. It is shorter than the
// runtime's own table, which does no harm because the host only reads through a pointer to it.
VELLORAND_WV2_SIZE(ICoreWebView2, WebViewVtbl, AddWebResourceRequestedFilter);

VELLORAND_WV2_SLOT(ICoreWebView2Settings, SettingsVtbl, get_IsScriptEnabled);
VELLORAND_WV2_SLOT(ICoreWebView2Settings, SettingsVtbl, put_IsScriptEnabled);
VELLORAND_WV2_SLOT(ICoreWebView2Settings, SettingsVtbl, get_IsWebMessageEnabled);
VELLORAND_WV2_SLOT(ICoreWebView2Settings, SettingsVtbl, put_IsWebMessageEnabled);
VELLORAND_WV2_SLOT(ICoreWebView2Settings, SettingsVtbl, get_AreDefaultScriptDialogsEnabled);
VELLORAND_WV2_SLOT(ICoreWebView2Settings, SettingsVtbl, put_AreDefaultScriptDialogsEnabled);
VELLORAND_WV2_SLOT(ICoreWebView2Settings, SettingsVtbl, get_IsStatusBarEnabled);
VELLORAND_WV2_SLOT(ICoreWebView2Settings, SettingsVtbl, put_IsStatusBarEnabled);
VELLORAND_WV2_SLOT(ICoreWebView2Settings, SettingsVtbl, get_AreDevToolsEnabled);
VELLORAND_WV2_SLOT(ICoreWebView2Settings, SettingsVtbl, put_AreDevToolsEnabled);
VELLORAND_WV2_SLOT(ICoreWebView2Settings, SettingsVtbl, get_AreDefaultContextMenusEnabled);
VELLORAND_WV2_SLOT(ICoreWebView2Settings, SettingsVtbl, put_AreDefaultContextMenusEnabled);
VELLORAND_WV2_SLOT(ICoreWebView2Settings, SettingsVtbl, get_AreHostObjectsAllowed);
VELLORAND_WV2_SLOT(ICoreWebView2Settings, SettingsVtbl, put_AreHostObjectsAllowed);
VELLORAND_WV2_SLOT(ICoreWebView2Settings, SettingsVtbl, get_IsZoomControlEnabled);
VELLORAND_WV2_SLOT(ICoreWebView2Settings, SettingsVtbl, put_IsZoomControlEnabled);
VELLORAND_WV2_SLOT(ICoreWebView2Settings, SettingsVtbl, get_IsBuiltInErrorPageEnabled);
VELLORAND_WV2_SLOT(ICoreWebView2Settings, SettingsVtbl, put_IsBuiltInErrorPageEnabled);
// Three IUnknown slots and nine pairs make 21 pointers.
VELLORAND_WV2_SIZE(ICoreWebView2Settings, SettingsVtbl, put_IsBuiltInErrorPageEnabled);

VELLORAND_WV2_SLOT(ICoreWebView2WebMessageReceivedEventHandler, WebMessageReceivedHandlerVtbl, Invoke);
VELLORAND_WV2_SIZE(ICoreWebView2WebMessageReceivedEventHandler, WebMessageReceivedHandlerVtbl, Invoke);
VELLORAND_WV2_SLOT(ICoreWebView2WebMessageReceivedEventArgs, WebMessageReceivedArgsVtbl, get_Source);
VELLORAND_WV2_SLOT(ICoreWebView2WebMessageReceivedEventArgs, WebMessageReceivedArgsVtbl,
                   get_WebMessageAsJson);
VELLORAND_WV2_SLOT(ICoreWebView2WebMessageReceivedEventArgs, WebMessageReceivedArgsVtbl,
                   TryGetWebMessageAsString);
// Names the unused trailing entry on purpose: the size has to be the interface's full six slots,
// since the extended arguments build on it.
VELLORAND_WV2_SIZE(ICoreWebView2WebMessageReceivedEventArgs, WebMessageReceivedArgsVtbl,
                   TryGetWebMessageAsString);
// Slot 6, counted from the start of the embedded basic table.
VELLORAND_WV2_SLOT(ICoreWebView2WebMessageReceivedEventArgs2, WebMessageReceivedArgs2Vtbl,
                   get_AdditionalObjects);
VELLORAND_WV2_SIZE(ICoreWebView2WebMessageReceivedEventArgs2, WebMessageReceivedArgs2Vtbl,
                   get_AdditionalObjects);
VELLORAND_WV2_SLOT(ICoreWebView2ObjectCollectionView, ObjectCollectionViewVtbl, get_Count);
VELLORAND_WV2_SLOT(ICoreWebView2ObjectCollectionView, ObjectCollectionViewVtbl, GetValueAtIndex);
VELLORAND_WV2_SIZE(ICoreWebView2ObjectCollectionView, ObjectCollectionViewVtbl, GetValueAtIndex);
// A file offers one method, so the same name appears in the slot and the size check.
VELLORAND_WV2_SLOT(ICoreWebView2File, FileVtbl, get_Path);
VELLORAND_WV2_SIZE(ICoreWebView2File, FileVtbl, get_Path);

VELLORAND_WV2_SLOT(ICoreWebView2WebResourceRequestedEventHandler, WebResourceRequestedHandlerVtbl, Invoke);
VELLORAND_WV2_SIZE(ICoreWebView2WebResourceRequestedEventHandler, WebResourceRequestedHandlerVtbl, Invoke);
VELLORAND_WV2_SLOT(ICoreWebView2WebResourceRequestedEventArgs, WebResourceRequestedArgsVtbl, get_Request);
VELLORAND_WV2_SLOT(ICoreWebView2WebResourceRequestedEventArgs, WebResourceRequestedArgsVtbl, get_Response);
// Expected in slot 5, which holds only while the unused getter keeps its place before it.
VELLORAND_WV2_SLOT(ICoreWebView2WebResourceRequestedEventArgs, WebResourceRequestedArgsVtbl, put_Response);
VELLORAND_WV2_SIZE(ICoreWebView2WebResourceRequestedEventArgs, WebResourceRequestedArgsVtbl, put_Response);
VELLORAND_WV2_SLOT(ICoreWebView2WebResourceRequest, WebResourceRequestVtbl, get_Uri);
VELLORAND_WV2_SLOT(ICoreWebView2WebResourceRequest, WebResourceRequestVtbl, put_Uri);
VELLORAND_WV2_SLOT(ICoreWebView2WebResourceRequest, WebResourceRequestVtbl, get_Method);
VELLORAND_WV2_SLOT(ICoreWebView2WebResourceRequest, WebResourceRequestVtbl, put_Method);
VELLORAND_WV2_SLOT(ICoreWebView2WebResourceRequest, WebResourceRequestVtbl, get_Content);
VELLORAND_WV2_SLOT(ICoreWebView2WebResourceRequest, WebResourceRequestVtbl, put_Content);
VELLORAND_WV2_SLOT(ICoreWebView2WebResourceRequest, WebResourceRequestVtbl, get_Headers);
// Ten pointers: IUnknown's three and the seven request entries.
VELLORAND_WV2_SIZE(ICoreWebView2WebResourceRequest, WebResourceRequestVtbl, get_Headers);
VELLORAND_WV2_SLOT(ICoreWebView2HttpRequestHeaders, HttpRequestHeadersVtbl, GetHeader);
VELLORAND_WV2_SIZE(ICoreWebView2HttpRequestHeaders, HttpRequestHeadersVtbl, GetHeader);
// A response declares no method that the size macro could name, so its size is compared with
// IUnknown's directly. Once a method is added, this line gives way to the usual slot and size
// checks.
static_assert(sizeof(WebResourceResponseVtbl) == sizeof(UnknownVtbl));

VELLORAND_WV2_SLOT(ICoreWebView2NavigationStartingEventHandler, NavigationStartingHandlerVtbl, Invoke);
VELLORAND_WV2_SIZE(ICoreWebView2NavigationStartingEventHandler, NavigationStartingHandlerVtbl, Invoke);
VELLORAND_WV2_SLOT(ICoreWebView2NavigationStartingEventArgs, NavigationStartingArgsVtbl, get_Uri);
VELLORAND_WV2_SLOT(ICoreWebView2NavigationStartingEventArgs, NavigationStartingArgsVtbl, get_IsUserInitiated);
VELLORAND_WV2_SLOT(ICoreWebView2NavigationStartingEventArgs, NavigationStartingArgsVtbl, get_IsRedirected);
VELLORAND_WV2_SLOT(ICoreWebView2NavigationStartingEventArgs, NavigationStartingArgsVtbl, get_RequestHeaders);
VELLORAND_WV2_SLOT(ICoreWebView2NavigationStartingEventArgs, NavigationStartingArgsVtbl, get_Cancel);
// Expected in slot 8. A slip by one would call get_Cancel, with the flag's value taken for an
// address to write to.
VELLORAND_WV2_SLOT(ICoreWebView2NavigationStartingEventArgs, NavigationStartingArgsVtbl, put_Cancel);
VELLORAND_WV2_SIZE(ICoreWebView2NavigationStartingEventArgs, NavigationStartingArgsVtbl, put_Cancel);

VELLORAND_WV2_SLOT(ICoreWebView2NewWindowRequestedEventHandler, NewWindowRequestedHandlerVtbl, Invoke);
VELLORAND_WV2_SIZE(ICoreWebView2NewWindowRequestedEventHandler, NewWindowRequestedHandlerVtbl, Invoke);
VELLORAND_WV2_SLOT(ICoreWebView2NewWindowRequestedEventArgs, NewWindowRequestedArgsVtbl, get_Uri);
// The setter comes first for this property, so these two lines follow the released order and are
// not to be sorted into the usual get-then-put form.
VELLORAND_WV2_SLOT(ICoreWebView2NewWindowRequestedEventArgs, NewWindowRequestedArgsVtbl, put_NewWindow);
VELLORAND_WV2_SLOT(ICoreWebView2NewWindowRequestedEventArgs, NewWindowRequestedArgsVtbl, get_NewWindow);
VELLORAND_WV2_SLOT(ICoreWebView2NewWindowRequestedEventArgs, NewWindowRequestedArgsVtbl, put_Handled);
// Ends the table at slot 6, seven pointers in all.
VELLORAND_WV2_SIZE(ICoreWebView2NewWindowRequestedEventArgs, NewWindowRequestedArgsVtbl, put_Handled);

VELLORAND_WV2_SLOT(ICoreWebView2PermissionRequestedEventHandler, PermissionRequestedHandlerVtbl, Invoke);
VELLORAND_WV2_SIZE(ICoreWebView2PermissionRequestedEventHandler, PermissionRequestedHandlerVtbl, Invoke);
VELLORAND_WV2_SLOT(ICoreWebView2PermissionRequestedEventArgs, PermissionRequestedArgsVtbl, get_Uri);
VELLORAND_WV2_SLOT(ICoreWebView2PermissionRequestedEventArgs, PermissionRequestedArgsVtbl,
                   get_PermissionKind);
VELLORAND_WV2_SLOT(ICoreWebView2PermissionRequestedEventArgs, PermissionRequestedArgsVtbl,
                   get_IsUserInitiated);
VELLORAND_WV2_SLOT(ICoreWebView2PermissionRequestedEventArgs, PermissionRequestedArgsVtbl, get_State);
// Expected in slot 7, right after its getter; mixing up the two would turn a state number into a
// pointer.
VELLORAND_WV2_SLOT(ICoreWebView2PermissionRequestedEventArgs, PermissionRequestedArgsVtbl, put_State);
VELLORAND_WV2_SIZE(ICoreWebView2PermissionRequestedEventArgs, PermissionRequestedArgsVtbl, put_State);

VELLORAND_WV2_SLOT(ICoreWebView2ProcessFailedEventHandler, ProcessFailedHandlerVtbl, Invoke);
VELLORAND_WV2_SIZE(ICoreWebView2ProcessFailedEventHandler, ProcessFailedHandlerVtbl, Invoke);
VELLORAND_WV2_SLOT(ICoreWebView2ProcessFailedEventArgs, ProcessFailedArgsVtbl, get_ProcessFailedKind);
// The table stops at slot 3, its only method. Details that later runtimes offer on a failure
// belong to extended interfaces with their own ids and tables.
VELLORAND_WV2_SIZE(ICoreWebView2ProcessFailedEventArgs, ProcessFailedArgsVtbl, get_ProcessFailedKind);

#undef VELLORAND_WV2_SLOT
#undef VELLORAND_WV2_SIZE

}  // namespace checks

}  // namespace vellorand::webview2
