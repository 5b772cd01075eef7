// The UI Automation client interfaces the program calls, declared from their documented definitions
// (UIAutomationClient): MinGW-w64's uiautomationclient.h lacks them and its uiautomation.h does not compile
// as C++. Each interface lists every method up to the last one the program calls, in vtable order; later
// methods are left out, which keeps the layout of the part declared. Types the program never passes are
// declared as void*.
#pragma once

#include <windows.h>
// after windows.h, which they build on
#include <oleauto.h>
#include <unknwn.h>

namespace vellorand::platform::win32::uia {

// The class and interface ids must match the registered ones digit for digit. A wrong digit still
// compiles and shows up only at run time, as a class that is not registered or an interface that
// is not supported.
inline constexpr CLSID kClsidCUIAutomation{
    0xff48dba4, 0x60ef, 0x4201, {0xaa, 0x87, 0x54, 0x10, 0x3e, 0xef, 0x59, 0x4e}};
inline constexpr IID kIidIUIAutomation{
    0x30cbe57d, 0xd9d0, 0x452a, {0xab, 0x13, 0x7a, 0xc5, 0xac, 0x48, 0x25, 0xee}};
// A pattern's interface id travels beside an untyped void** in GetCurrentPatternAs, so the
// compiler cannot check the pair: the id passed and the pointer type that receives the object have
// to name the same interface.
inline constexpr IID kIidIUIAutomationValuePattern{
    0xa94cd8b1, 0x0844, 0x4cd6, {0x9d, 0x2d, 0x64, 0x05, 0x37, 0xab, 0x39, 0xe9}};
inline constexpr IID kIidIUIAutomationTextPattern{
    0x32eba289, 0x3583, 0x42c9, {0x9c, 0x59, 0x3b, 0x6d, 0x9a, 0x1e, 0x9b, 0x6a}};

// The numeric id chooses the pattern and the interface id above chooses the C++ view of it.
// Passing 10002 with the text pattern's interface id would ask for an interface the value pattern
// does not have.
inline constexpr int kValuePatternId = 10002;  // UIA_ValuePatternId
inline constexpr int kTextPatternId = 10014;   // UIA_TextPatternId

// The values cross the COM boundary as plain integers, so their numbers are part of the contract
// and must not be reordered.
enum TextPatternRangeEndpoint { TextPatternRangeEndpoint_Start = 0, TextPatternRangeEndpoint_End = 1 };

// Declared ahead because ranges and elements refer to each other through pointers.
struct IUIAutomationElement;
struct IUIAutomationTextRange;

// IUnknown fills vtable slots 0 to 2 (QueryInterface, AddRef, Release), so get_Length is slot 3
// and GetElement slot 4, at byte 32 of a 64-bit vtable. Valid indexes run from 0 to length - 1,
// and each range fetched is a reference the caller must release.
struct IUIAutomationTextRangeArray : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Length(int* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetElement(int index, IUIAutomationTextRange** element) = 0;
};

// Calls go by position, not by name: GetText works because nine methods stand between IUnknown's
// three slots and its own slot 12. Removing or swapping a method above it would make the call land
// in a different function with the wrong arguments.
struct IUIAutomationTextRange : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Clone(IUIAutomationTextRange** clone) = 0;
  virtual HRESULT STDMETHODCALLTYPE Compare(IUIAutomationTextRange* range, BOOL* are_same) = 0;
  // The sign of the result carries the order: negative when this range's endpoint comes before the
  // target endpoint, zero when they coincide, positive when it comes after.
  virtual HRESULT STDMETHODCALLTYPE CompareEndpoints(TextPatternRangeEndpoint endpoint,
                                                     IUIAutomationTextRange* range,
                                                     TextPatternRangeEndpoint target_endpoint,
                                                     int* compare) = 0;
  virtual HRESULT STDMETHODCALLTYPE ExpandToEnclosingUnit(int text_unit) = 0;
  // The VARIANT is passed by value here, while GetAttributeValue fills one through a pointer.
  // Changing either form would alter how the arguments are laid out for the call.
  virtual HRESULT STDMETHODCALLTYPE FindAttribute(int attribute, VARIANT value, BOOL backward,
                                                  IUIAutomationTextRange** found) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindText(BSTR text, BOOL backward, BOOL ignore_case,
                                             IUIAutomationTextRange** found) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAttributeValue(int attribute, VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBoundingRectangles(SAFEARRAY** rectangles) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetEnclosingElement(IUIAutomationElement** element) = 0;
  // A max_length of -1 asks for the text without a limit. The returned BSTR belongs to the caller
  // and is released with SysFreeString.
  virtual HRESULT STDMETHODCALLTYPE GetText(int max_length, BSTR* text) = 0;
  // The count actually moved can be smaller in size than the one asked for, since a range stops at
  // the ends of the document; a negative count moves backward.
  virtual HRESULT STDMETHODCALLTYPE Move(int unit, int count, int* moved) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveEndpointByUnit(TextPatternRangeEndpoint endpoint, int unit, int count,
                                                       int* moved) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveEndpointByRange(TextPatternRangeEndpoint endpoint,
                                                        IUIAutomationTextRange* range,
                                                        TextPatternRangeEndpoint target_endpoint) = 0;
};

// Selections come back as an array because a control may hold several disjoint ones, whereas the
// document is a single range. GetSelection is slot 5 and get_DocumentRange slot 7.
struct IUIAutomationTextPattern : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE RangeFromPoint(POINT point, IUIAutomationTextRange** range) = 0;
  virtual HRESULT STDMETHODCALLTYPE RangeFromChild(IUIAutomationElement* child,
                                                   IUIAutomationTextRange** range) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSelection(IUIAutomationTextRangeArray** ranges) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVisibleRanges(IUIAutomationTextRangeArray** ranges) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DocumentRange(IUIAutomationTextRange** range) = 0;
};

// SetValue needs a real BSTR, with its length stored before the characters; a plain wide string
// cast to BSTR lacks that prefix.
struct IUIAutomationValuePattern : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetValue(BSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentValue(BSTR* value) = 0;
};

// Slots run from SetFocus at 3 to get_CurrentBoundingRectangle at 43, so a method that is never
// called still has to stay as a placeholder. The Current getters ask the provider at the time of
// the call; the Cached ones answer from data fetched earlier by a cache request.
struct IUIAutomationElement : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetFocus() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRuntimeId(SAFEARRAY** runtime_id) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindFirst(int scope, void* condition, IUIAutomationElement** found) = 0;
  // The result is untyped but still a COM reference, so code that starts using it has to release
  // it too.
  virtual HRESULT STDMETHODCALLTYPE FindAll(int scope, void* condition, void** found) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindFirstBuildCache(int scope, void* condition, void* cache_request,
                                                        IUIAutomationElement** found) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindAllBuildCache(int scope, void* condition, void* cache_request,
                                                      void** found) = 0;
  virtual HRESULT STDMETHODCALLTYPE BuildUpdatedCache(void* cache_request,
                                                      IUIAutomationElement** updated) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValue(int property, VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValueEx(int property, BOOL ignore_default,
                                                              VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedPropertyValue(int property, VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedPropertyValueEx(int property, BOOL ignore_default,
                                                             VARIANT* value) = 0;
  // A success code alone does not prove that the element supports the pattern: the returned
  // pointer can still be null and needs its own check.
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPatternAs(int pattern, REFIID riid, void** pattern_object) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedPatternAs(int pattern, REFIID riid, void** pattern_object) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPattern(int pattern, IUnknown** pattern_object) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedPattern(int pattern, IUnknown** pattern_object) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedParent(IUIAutomationElement** parent) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedChildren(void** children) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentProcessId(int* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentControlType(int* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentLocalizedControlType(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentName(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentAcceleratorKey(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentAccessKey(BSTR* value) = 0;
  // BOOL is a four-byte integer. A C++ bool as the target would be one byte, and the call would
  // write past it.
  virtual HRESULT STDMETHODCALLTYPE get_CurrentHasKeyboardFocus(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsKeyboardFocusable(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsEnabled(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentAutomationId(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentClassName(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentHelpText(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentCulture(int* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsControlElement(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsContentElement(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsPassword(BOOL* value) = 0;
  // The handle is pointer-sized, so the receiving variable must be as well; an int would be
  // overrun in a 64-bit build.
  virtual HRESULT STDMETHODCALLTYPE get_CurrentNativeWindowHandle(void** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentItemType(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsOffscreen(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentOrientation(int* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentFrameworkId(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsRequiredForForm(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentItemStatus(BSTR* value) = 0;
  // The RECT holds screen coordinates of the four edges, so the width is right - left.
  virtual HRESULT STDMETHODCALLTYPE get_CurrentBoundingRectangle(RECT* value) = 0;
};

// Elements are obtained from this root object, which the class id above creates. GetFocusedElement
// is slot 8, after three IUnknown methods and five of its own, so the unused ones before it keep
// it in place.
struct IUIAutomation : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CompareElements(IUIAutomationElement* first, IUIAutomationElement* second,
                                                    BOOL* are_same) = 0;
  // Takes the arrays that GetRuntimeId hands out; the caller keeps ownership of both and destroys
  // them afterwards.
  virtual HRESULT STDMETHODCALLTYPE CompareRuntimeIds(SAFEARRAY* first, SAFEARRAY* second,
                                                      BOOL* are_same) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRootElement(IUIAutomationElement** root) = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromHandle(void* window, IUIAutomationElement** element) = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromPoint(POINT point, IUIAutomationElement** element) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFocusedElement(IUIAutomationElement** element) = 0;
};

}  // namespace vellorand::platform::win32::uia
