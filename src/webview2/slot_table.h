// The WebView2 interfaces the program uses, as data: each interface's id and the vtable slot of each of its
// methods (IUnknown's three first). This table is the independent record the declarations in
// interfaces_win32.h are checked against at compile time, and the one the tests' stand-in runtime builds its
// objects from, so a slot mistake in either shows up as a build failure or a failed test, never as a call
// into the wrong method.
//
// Taken from the interface definitions generated from the released WebView2 metadata (a C# binding that
// lists each interface's id and methods in vtable order), the order of ICoreWebView2 also from a Go binding
// generated from the released IDL; the declarations were written from a released WebView2.h. Interfaces
// are listed up to their last method, derived ones continue their base's slots.
#pragma once

#include <cstddef>
#include <string_view>

namespace vellorand::webview2::slot_table {

// One COM interface as the lookups below need it. Records are linked by name: `base` is looked up
// again in kInterfaces to step from a derived interface to the one it continues, so a chain such
// as ICoreWebView2Controller2, ICoreWebView2Controller, IUnknown needs no pointers and can be
// walked in a constant expression. The views point at string literals, which live as long as the
// program.
struct Interface {
  // The key of the record, compared exactly and with case. The same spelling has to be used in
  // `base` and in Method::owner, since nothing else ties the rows together.
  std::string_view name;
  // Kept as text, so whoever compares it with a binary GUID must format or parse to this same form
  // first.
  std::string_view iid;  // upper-case, no braces
  // The direct base only; further bases are reached through that base's own record. It is empty
  // for IUnknown alone, which ends each walk. A name without a record would end the walk early and
  // lose the inherited slots, and a cycle of bases would keep it from ending.
  std::string_view base;
};

// One vtable entry, stored once under the interface that declares it. Derived interfaces do not
// repeat inherited methods; slot_of and slot_count find those by following Interface::base.
struct Method {
  // Must equal the `name` of a record in kInterfaces, or the lookups never reach the row.
  std::string_view owner;  // the interface
  // Unique only together with `owner`: `Invoke` appears under each of the handlers, and
  // `get_Source` is slot 4 of ICoreWebView2 but slot 3 of
  // ICoreWebView2WebMessageReceivedEventArgs. A property has separate rows for its get_ and put_
  // accessors because each takes a slot of its own.
  std::string_view name;
  // Zero-based and counted from the start of the whole vtable, not from the first method the owner
  // adds. ICoreWebView2Controller ends at slot 25, so the first method of ICoreWebView2Controller2
  // has slot 26, not 0.
  int slot;
};

// The lookups search by name, so the order of the rows carries no meaning and a base need not come
// before its derived interface. Names must stay unique, as a second record with the same name
// would never be found. Being inline, the array is one object shared by all translation units, so
// the pointers find_interface gives out agree between them. A published COM interface does not
// change: later methods arrive as a new interface with its own id, hence a new record here and not
// an edited one.
inline constexpr Interface kInterfaces[] = {
    {"IUnknown", "00000000-0000-0000-C000-000000000046", ""},
    {"ICoreWebView2Environment", "B96D755E-0319-4E92-A296-23436F46A1FC", "IUnknown"},
    {"ICoreWebView2EnvironmentOptions", "2FDE08A8-1E9A-4766-8C05-95A9CEB9D1C5", "IUnknown"},
    {"ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler", "4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D",
     "IUnknown"},
    {"ICoreWebView2CreateCoreWebView2ControllerCompletedHandler", "6C4819F3-C9B7-4260-8127-C9F5BDE7F68C",
     "IUnknown"},
    {"ICoreWebView2Controller", "4D00C0D1-9434-4EB6-8078-8697A560334F", "IUnknown"},
    {"ICoreWebView2Controller2", "C979903E-D4CA-4228-92EB-47EE3FA96EAB", "ICoreWebView2Controller"},
    {"ICoreWebView2", "76ECEACB-0462-4D94-AC83-423A6793775E", "IUnknown"},
    {"ICoreWebView2Settings", "E562E4F0-D7FA-43AC-8D71-C05150499F00", "IUnknown"},
    {"ICoreWebView2WebMessageReceivedEventHandler", "57213F19-00E6-49FA-8E07-898EA01ECBD2", "IUnknown"},
    {"ICoreWebView2WebMessageReceivedEventArgs", "0F99A40C-E962-4207-9E92-E3D542EFF849", "IUnknown"},
    {"ICoreWebView2WebMessageReceivedEventArgs2", "06FC7AB7-C90C-4297-9389-33CA01CF6D5E",
     "ICoreWebView2WebMessageReceivedEventArgs"},
    {"ICoreWebView2ObjectCollectionView", "0F36FD87-4F69-4415-98DA-888F89FB9A33", "IUnknown"},
    {"ICoreWebView2File", "F2C19559-6BC1-4583-A757-90021BE9AFEC", "IUnknown"},
    {"ICoreWebView2WebResourceRequestedEventHandler", "AB00B74C-15F1-4646-80E8-E76341D25D71", "IUnknown"},
    {"ICoreWebView2WebResourceRequestedEventArgs", "453E667F-12C7-49D4-BE6D-DDBE7956F57A", "IUnknown"},
    {"ICoreWebView2WebResourceRequest", "97055CD4-512C-4264-8B5F-E3F446CEA6A5", "IUnknown"},
    {"ICoreWebView2HttpRequestHeaders", "E86CAC0E-5523-465C-B536-8FB9FC8C8C60", "IUnknown"},
    {"ICoreWebView2WebResourceResponse", "AAFCC94F-FA27-48FD-97DF-830EF75AAEC9", "IUnknown"},
    {"ICoreWebView2NavigationStartingEventHandler", "9ADBE429-F36D-432B-9DDC-F8881FBD76E3", "IUnknown"},
    {"ICoreWebView2NavigationStartingEventArgs", "5B495469-E119-438A-9B18-7604F25F2E49", "IUnknown"},
    {"ICoreWebView2NewWindowRequestedEventHandler", "D4C185FE-C81C-4989-97AF-2D3FA7AB5651", "IUnknown"},
    {"ICoreWebView2NewWindowRequestedEventArgs", "34ACB11C-FC37-4418-9132-F9C21D1EAFB9", "IUnknown"},
    {"ICoreWebView2PermissionRequestedEventHandler", "15E1C6A3-C72A-4DF3-91D7-D097FBEC6BFD", "IUnknown"},
    {"ICoreWebView2PermissionRequestedEventArgs", "973AE2EF-FF18-4894-8FB2-3C758F046810", "IUnknown"},
    {"ICoreWebView2ProcessFailedEventHandler", "79E0AEA4-990B-42D9-AA1D-0FCC2E5BC7F1", "IUnknown"},
    {"ICoreWebView2ProcessFailedEventArgs", "8155A9A4-1474-4A86-8CAE-151B0FA6B8CA", "IUnknown"},
};

// Slots 0 to 2 belong to IUnknown, so an interface derived directly from it starts at 3, and one
// derived further starts after its base's last slot: ICoreWebView2WebMessageReceivedEventArgs ends
// at 5 and its successor begins at 6. Within an owner the numbers run on without a gap or a
// repeat. Methods the program may not call are listed too, since leaving one out would hide the
// position it occupies. The order of the rows does not matter to the lookups, only the numbers do.
inline constexpr Method kMethods[] = {
    {"IUnknown", "QueryInterface", 0},
    {"IUnknown", "AddRef", 1},
    {"IUnknown", "Release", 2},

    {"ICoreWebView2Environment", "CreateCoreWebView2Controller", 3},
    {"ICoreWebView2Environment", "CreateWebResourceResponse", 4},
    {"ICoreWebView2Environment", "get_BrowserVersionString", 5},
    {"ICoreWebView2Environment", "add_NewBrowserVersionAvailable", 6},
    {"ICoreWebView2Environment", "remove_NewBrowserVersionAvailable", 7},

    {"ICoreWebView2EnvironmentOptions", "get_AdditionalBrowserArguments", 3},
    {"ICoreWebView2EnvironmentOptions", "put_AdditionalBrowserArguments", 4},
    {"ICoreWebView2EnvironmentOptions", "get_Language", 5},
    {"ICoreWebView2EnvironmentOptions", "put_Language", 6},
    {"ICoreWebView2EnvironmentOptions", "get_TargetCompatibleBrowserVersion", 7},
    {"ICoreWebView2EnvironmentOptions", "put_TargetCompatibleBrowserVersion", 8},
    {"ICoreWebView2EnvironmentOptions", "get_AllowSingleSignOnUsingOSPrimaryAccount", 9},
    {"ICoreWebView2EnvironmentOptions", "put_AllowSingleSignOnUsingOSPrimaryAccount", 10},

    {"ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler", "Invoke", 3},
    {"ICoreWebView2CreateCoreWebView2ControllerCompletedHandler", "Invoke", 3},

    {"ICoreWebView2Controller", "get_IsVisible", 3},
    {"ICoreWebView2Controller", "put_IsVisible", 4},
    {"ICoreWebView2Controller", "get_Bounds", 5},
    {"ICoreWebView2Controller", "put_Bounds", 6},
    {"ICoreWebView2Controller", "get_ZoomFactor", 7},
    {"ICoreWebView2Controller", "put_ZoomFactor", 8},
    {"ICoreWebView2Controller", "add_ZoomFactorChanged", 9},
    {"ICoreWebView2Controller", "remove_ZoomFactorChanged", 10},
    {"ICoreWebView2Controller", "SetBoundsAndZoomFactor", 11},
    {"ICoreWebView2Controller", "MoveFocus", 12},
    {"ICoreWebView2Controller", "add_MoveFocusRequested", 13},
    {"ICoreWebView2Controller", "remove_MoveFocusRequested", 14},
    {"ICoreWebView2Controller", "add_GotFocus", 15},
    {"ICoreWebView2Controller", "remove_GotFocus", 16},
    {"ICoreWebView2Controller", "add_LostFocus", 17},
    {"ICoreWebView2Controller", "remove_LostFocus", 18},
    {"ICoreWebView2Controller", "add_AcceleratorKeyPressed", 19},
    {"ICoreWebView2Controller", "remove_AcceleratorKeyPressed", 20},
    {"ICoreWebView2Controller", "get_ParentWindow", 21},
    {"ICoreWebView2Controller", "put_ParentWindow", 22},
    {"ICoreWebView2Controller", "NotifyParentWindowPositionChanged", 23},
    {"ICoreWebView2Controller", "Close", 24},
    {"ICoreWebView2Controller", "get_CoreWebView2", 25},
    {"ICoreWebView2Controller2", "get_DefaultBackgroundColor", 26},
    {"ICoreWebView2Controller2", "put_DefaultBackgroundColor", 27},

    {"ICoreWebView2", "get_Settings", 3},
    {"ICoreWebView2", "get_Source", 4},
    {"ICoreWebView2", "Navigate", 5},
    {"ICoreWebView2", "NavigateToString", 6},
    {"ICoreWebView2", "add_NavigationStarting", 7},
    {"ICoreWebView2", "remove_NavigationStarting", 8},
    {"ICoreWebView2", "add_ContentLoading", 9},
    {"ICoreWebView2", "remove_ContentLoading", 10},
    {"ICoreWebView2", "add_SourceChanged", 11},
    {"ICoreWebView2", "remove_SourceChanged", 12},
    {"ICoreWebView2", "add_HistoryChanged", 13},
    {"ICoreWebView2", "remove_HistoryChanged", 14},
    {"ICoreWebView2", "add_NavigationCompleted", 15},
    {"ICoreWebView2", "remove_NavigationCompleted", 16},
    {"ICoreWebView2", "add_FrameNavigationStarting", 17},
    {"ICoreWebView2", "remove_FrameNavigationStarting", 18},
    {"ICoreWebView2", "add_FrameNavigationCompleted", 19},
    {"ICoreWebView2", "remove_FrameNavigationCompleted", 20},
    {"ICoreWebView2", "add_ScriptDialogOpening", 21},
    {"ICoreWebView2", "remove_ScriptDialogOpening", 22},
    {"ICoreWebView2", "add_PermissionRequested", 23},
    {"ICoreWebView2", "remove_PermissionRequested", 24},
    {"ICoreWebView2", "add_ProcessFailed", 25},
    {"ICoreWebView2", "remove_ProcessFailed", 26},
    {"ICoreWebView2", "AddScriptToExecuteOnDocumentCreated", 27},
    {"ICoreWebView2", "RemoveScriptToExecuteOnDocumentCreated", 28},
    {"ICoreWebView2", "ExecuteScript", 29},
    {"ICoreWebView2", "CapturePreview", 30},
    {"ICoreWebView2", "Reload", 31},
    {"ICoreWebView2", "PostWebMessageAsJson", 32},
    {"ICoreWebView2", "PostWebMessageAsString", 33},
    {"ICoreWebView2", "add_WebMessageReceived", 34},
    {"ICoreWebView2", "remove_WebMessageReceived", 35},
    {"ICoreWebView2", "CallDevToolsProtocolMethod", 36},
    {"ICoreWebView2", "get_BrowserProcessId", 37},
    {"ICoreWebView2", "get_CanGoBack", 38},
    {"ICoreWebView2", "get_CanGoForward", 39},
    {"ICoreWebView2", "GoBack", 40},
    {"ICoreWebView2", "GoForward", 41},
    {"ICoreWebView2", "GetDevToolsProtocolEventReceiver", 42},
    {"ICoreWebView2", "Stop", 43},
    {"ICoreWebView2", "add_NewWindowRequested", 44},
    {"ICoreWebView2", "remove_NewWindowRequested", 45},
    {"ICoreWebView2", "add_DocumentTitleChanged", 46},
    {"ICoreWebView2", "remove_DocumentTitleChanged", 47},
    {"ICoreWebView2", "get_DocumentTitle", 48},
    {"ICoreWebView2", "AddHostObjectToScript", 49},
    {"ICoreWebView2", "RemoveHostObjectFromScript", 50},
    {"ICoreWebView2", "OpenDevToolsWindow", 51},
    {"ICoreWebView2", "add_ContainsFullScreenElementChanged", 52},
    {"ICoreWebView2", "remove_ContainsFullScreenElementChanged", 53},
    {"ICoreWebView2", "get_ContainsFullScreenElement", 54},
    {"ICoreWebView2", "add_WebResourceRequested", 55},
    {"ICoreWebView2", "remove_WebResourceRequested", 56},
    {"ICoreWebView2", "AddWebResourceRequestedFilter", 57},
    {"ICoreWebView2", "RemoveWebResourceRequestedFilter", 58},
    {"ICoreWebView2", "add_WindowCloseRequested", 59},
    {"ICoreWebView2", "remove_WindowCloseRequested", 60},

    {"ICoreWebView2Settings", "get_IsScriptEnabled", 3},
    {"ICoreWebView2Settings", "put_IsScriptEnabled", 4},
    {"ICoreWebView2Settings", "get_IsWebMessageEnabled", 5},
    {"ICoreWebView2Settings", "put_IsWebMessageEnabled", 6},
    {"ICoreWebView2Settings", "get_AreDefaultScriptDialogsEnabled", 7},
    {"ICoreWebView2Settings", "put_AreDefaultScriptDialogsEnabled", 8},
    {"ICoreWebView2Settings", "get_IsStatusBarEnabled", 9},
    {"ICoreWebView2Settings", "put_IsStatusBarEnabled", 10},
    {"ICoreWebView2Settings", "get_AreDevToolsEnabled", 11},
    {"ICoreWebView2Settings", "put_AreDevToolsEnabled", 12},
    {"ICoreWebView2Settings", "get_AreDefaultContextMenusEnabled", 13},
    {"ICoreWebView2Settings", "put_AreDefaultContextMenusEnabled", 14},
    {"ICoreWebView2Settings", "get_AreHostObjectsAllowed", 15},
    {"ICoreWebView2Settings", "put_AreHostObjectsAllowed", 16},
    {"ICoreWebView2Settings", "get_IsZoomControlEnabled", 17},
    {"ICoreWebView2Settings", "put_IsZoomControlEnabled", 18},
    {"ICoreWebView2Settings", "get_IsBuiltInErrorPageEnabled", 19},
    {"ICoreWebView2Settings", "put_IsBuiltInErrorPageEnabled", 20},

    {"ICoreWebView2WebMessageReceivedEventHandler", "Invoke", 3},
    {"ICoreWebView2WebMessageReceivedEventArgs", "get_Source", 3},
    {"ICoreWebView2WebMessageReceivedEventArgs", "get_WebMessageAsJson", 4},
    {"ICoreWebView2WebMessageReceivedEventArgs", "TryGetWebMessageAsString", 5},
    {"ICoreWebView2WebMessageReceivedEventArgs2", "get_AdditionalObjects", 6},
    {"ICoreWebView2ObjectCollectionView", "get_Count", 3},
    {"ICoreWebView2ObjectCollectionView", "GetValueAtIndex", 4},
    {"ICoreWebView2File", "get_Path", 3},

    {"ICoreWebView2WebResourceRequestedEventHandler", "Invoke", 3},
    {"ICoreWebView2WebResourceRequestedEventArgs", "get_Request", 3},
    {"ICoreWebView2WebResourceRequestedEventArgs", "get_Response", 4},
    {"ICoreWebView2WebResourceRequestedEventArgs", "put_Response", 5},
    {"ICoreWebView2WebResourceRequestedEventArgs", "GetDeferral", 6},
    {"ICoreWebView2WebResourceRequestedEventArgs", "get_ResourceContext", 7},
    {"ICoreWebView2WebResourceRequest", "get_Uri", 3},
    {"ICoreWebView2WebResourceRequest", "put_Uri", 4},
    {"ICoreWebView2WebResourceRequest", "get_Method", 5},
    {"ICoreWebView2WebResourceRequest", "put_Method", 6},
    {"ICoreWebView2WebResourceRequest", "get_Content", 7},
    {"ICoreWebView2WebResourceRequest", "put_Content", 8},
    {"ICoreWebView2WebResourceRequest", "get_Headers", 9},
    {"ICoreWebView2HttpRequestHeaders", "GetHeader", 3},
    {"ICoreWebView2HttpRequestHeaders", "GetHeaders", 4},
    {"ICoreWebView2HttpRequestHeaders", "Contains", 5},
    {"ICoreWebView2HttpRequestHeaders", "SetHeader", 6},
    {"ICoreWebView2HttpRequestHeaders", "RemoveHeader", 7},
    {"ICoreWebView2HttpRequestHeaders", "GetIterator", 8},
    {"ICoreWebView2WebResourceResponse", "get_Content", 3},
    {"ICoreWebView2WebResourceResponse", "put_Content", 4},
    {"ICoreWebView2WebResourceResponse", "get_Headers", 5},
    {"ICoreWebView2WebResourceResponse", "get_StatusCode", 6},
    {"ICoreWebView2WebResourceResponse", "put_StatusCode", 7},
    {"ICoreWebView2WebResourceResponse", "get_ReasonPhrase", 8},
    {"ICoreWebView2WebResourceResponse", "put_ReasonPhrase", 9},

    {"ICoreWebView2NavigationStartingEventHandler", "Invoke", 3},
    {"ICoreWebView2NavigationStartingEventArgs", "get_Uri", 3},
    {"ICoreWebView2NavigationStartingEventArgs", "get_IsUserInitiated", 4},
    {"ICoreWebView2NavigationStartingEventArgs", "get_IsRedirected", 5},
    {"ICoreWebView2NavigationStartingEventArgs", "get_RequestHeaders", 6},
    {"ICoreWebView2NavigationStartingEventArgs", "get_Cancel", 7},
    {"ICoreWebView2NavigationStartingEventArgs", "put_Cancel", 8},
    {"ICoreWebView2NavigationStartingEventArgs", "get_NavigationId", 9},

    {"ICoreWebView2NewWindowRequestedEventHandler", "Invoke", 3},
    {"ICoreWebView2NewWindowRequestedEventArgs", "get_Uri", 3},
    {"ICoreWebView2NewWindowRequestedEventArgs", "put_NewWindow", 4},
    {"ICoreWebView2NewWindowRequestedEventArgs", "get_NewWindow", 5},
    {"ICoreWebView2NewWindowRequestedEventArgs", "put_Handled", 6},
    {"ICoreWebView2NewWindowRequestedEventArgs", "get_Handled", 7},
    {"ICoreWebView2NewWindowRequestedEventArgs", "get_IsUserInitiated", 8},
    {"ICoreWebView2NewWindowRequestedEventArgs", "GetDeferral", 9},
    {"ICoreWebView2NewWindowRequestedEventArgs", "get_WindowFeatures", 10},

    {"ICoreWebView2PermissionRequestedEventHandler", "Invoke", 3},
    {"ICoreWebView2PermissionRequestedEventArgs", "get_Uri", 3},
    {"ICoreWebView2PermissionRequestedEventArgs", "get_PermissionKind", 4},
    {"ICoreWebView2PermissionRequestedEventArgs", "get_IsUserInitiated", 5},
    {"ICoreWebView2PermissionRequestedEventArgs", "get_State", 6},
    {"ICoreWebView2PermissionRequestedEventArgs", "put_State", 7},
    {"ICoreWebView2PermissionRequestedEventArgs", "GetDeferral", 8},

    {"ICoreWebView2ProcessFailedEventHandler", "Invoke", 3},
    {"ICoreWebView2ProcessFailedEventArgs", "get_ProcessFailedKind", 3},
};

// The interface's record, or none.
constexpr const Interface* find_interface(std::string_view name) {
  // The loop variable has to be a reference: the address returned below must be that of the array
  // element, which lives as long as the program, and not that of a copy that ends with the
  // iteration.
  for (const auto& i : kInterfaces) {
    // The first match wins. Callers may keep the pointer and never free it.
    if (i.name == name) return &i;
  }
  // Also the answer for an empty name, because no record has one; the walks in slot_of and
  // slot_count rely on a null result to stop.
  return nullptr;
}

// The slot of a method of an interface or of one of its bases; -1 when the table has no such method.
constexpr int slot_of(std::string_view iface, std::string_view method) {
  // Walks from the interface itself towards IUnknown. For ICoreWebView2Controller2 and `Close`,
  // the first round finds only slots 26 and 27 under that owner, the second moves to
  // ICoreWebView2Controller and returns 24. The walk never goes the other way, so asking
  // ICoreWebView2Controller for `get_DefaultBackgroundColor` gives -1. An unknown interface skips
  // the loop and gives -1 as well.
  for (const Interface* i = find_interface(iface); i != nullptr; i = find_interface(i->base)) {
    // The whole method table is scanned for each interface on the chain. That keeps the rows free
    // of any grouping rule.
    for (const auto& m : kMethods) {
      // Both names must match, since a method name alone can belong to several owners. The stored
      // slot is returned as it stands, with no base offset added, because it already counts from
      // the start of the vtable.
      if (m.owner == i->name && m.name == method) return m.slot;
    }
    // IUnknown is the end of the chain. The next lookup, with an empty name, would yield null and
    // stop the loop too; leaving here spares that search.
    if (i->base.empty()) break;
  }
  // Negative so that it cannot be mistaken for a slot: 0 is a real answer, that of QueryInterface.
  // Check for it before using the result as an index.
  return -1;
}

// The number of slots of an interface's vtable (its last method's slot + 1, the bases' included).
constexpr int slot_count(std::string_view iface) {
  // Stays 0 for an interface without a record, which no real interface can have, since IUnknown
  // alone gives 3.
  int count = 0;
  // The same walk as in slot_of, but run to its end, so that an interface with no rows of its own
  // would still get the size of its base's vtable.
  for (const Interface* i = find_interface(iface); i != nullptr; i = find_interface(i->base)) {
    // The largest slot is sought instead of counting rows, so neither the order of the rows nor
    // that of the chain affects the result.
    for (const auto& m : kMethods) {
      // The + 1 turns a zero-based slot into a size. ICoreWebView2 has its last method at slot 60
      // and so 61 slots. For ICoreWebView2Controller2 slot 27 gives 28 in the first round, and the
      // 26 and 3 of its bases no longer raise it.
      if (m.owner == i->name && m.slot + 1 > count) count = m.slot + 1;
    }
    // IUnknown has been counted by now, as the check comes after the scan; testing before it would
    // drop its three slots from the walk.
    if (i->base.empty()) break;
  }
  // Usable directly as the length of an array of function pointers indexed by slot_of, whose valid
  // results for the same interface run from 0 to this value minus 1.
  return count;
}

// The id as text, in the form the table stores it. An unknown interface gives an empty view, so a
// misspelt name shows up as an empty id and has to be checked by the caller.
constexpr std::string_view iid_of(std::string_view iface) {
  // Only the interface's own record is consulted. Unlike slots, ids are not inherited: a derived
  // interface has a different id from its base.
  const Interface* i = find_interface(iface);
  // The returned view refers to the table's literal, so it stays valid without a copy.
  return i == nullptr ? std::string_view() : i->iid;
}

}  // namespace vellorand::webview2::slot_table
