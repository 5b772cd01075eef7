// Owners for the Windows handles the platform layer opens: each closes its handle once, on destruction.
#pragma once

#include <windows.h>

#include <utility>

namespace vellorand::platform::win32 {

// A handle with its release function; Invalid is the value that owns nothing.
template <class H, auto Release, H Invalid = H{}>
class Owned {
 public:
  Owned() = default;
  explicit Owned(H handle) : handle_(handle) {}
  ~Owned() { reset(); }
  Owned(Owned&& other) noexcept : handle_(std::exchange(other.handle_, Invalid)) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, Invalid);
    }
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;

  H get() const { return handle_; }
  H* out() {
    reset();
    return &handle_;
  }
  explicit operator bool() const { return handle_ != Invalid; }
  // Gives the handle up without releasing it (the system took it over).
  H release() { return std::exchange(handle_, Invalid); }
  void reset() {
    if (handle_ != Invalid) Release(std::exchange(handle_, Invalid));
  }

 private:
  H handle_ = Invalid;
};

namespace detail {
inline void close_handle(HANDLE h) {
  CloseHandle(h);
}
inline void close_key(HKEY k) {
  RegCloseKey(k);
}
inline void free_global(HGLOBAL g) {
  GlobalFree(g);
}
inline void unhook(HHOOK h) {
  UnhookWindowsHookEx(h);
}
inline void destroy_window(HWND w) {
  DestroyWindow(w);
}
inline void unregister_notification(HDEVNOTIFY n) {
  UnregisterDeviceNotification(n);
}
}  // namespace detail

using UniqueHandle = Owned<HANDLE, detail::close_handle>;  // processes, threads, pipes
using UniqueKey = Owned<HKEY, detail::close_key>;
using UniqueGlobal = Owned<HGLOBAL, detail::free_global>;
using UniqueHook = Owned<HHOOK, detail::unhook>;
using UniqueWindow = Owned<HWND, detail::destroy_window>;  // destroyed on the thread that made it
using UniqueDeviceNotification = Owned<HDEVNOTIFY, detail::unregister_notification>;

// A COM interface pointer: Release on destruction.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() { reset(); }
  ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      reset();
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T** out() {
    reset();
    return &ptr_;
  }
  void** out_void() { return reinterpret_cast<void**>(out()); }
  explicit operator bool() const { return ptr_ != nullptr; }
  void reset() {
    if (ptr_) std::exchange(ptr_, nullptr)->Release();
  }

 private:
  T* ptr_ = nullptr;
};

// A BSTR a COM call handed over: SysFreeString on destruction.
class Bstr {
 public:
  Bstr() = default;
  ~Bstr() { SysFreeString(value_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR* out() {
    SysFreeString(std::exchange(value_, nullptr));
    return &value_;
  }
  BSTR get() const { return value_; }

 private:
  BSTR value_ = nullptr;
};

}  // namespace vellorand::platform::win32
