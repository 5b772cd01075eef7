// COM on the calling thread for one scope: CoInitializeEx on entry, CoUninitialize on exit when the entry
// counted (S_OK or S_FALSE). A thread already in the other apartment model keeps it (RPC_E_CHANGED_MODE):
// COM is usable there all the same, and nothing is uninitialised.
#pragma once

#include <objbase.h>

namespace vellorand::platform::win32 {

class ComScope {
 public:
  explicit ComScope(DWORD model) : result_(CoInitializeEx(nullptr, model)) {}
  ~ComScope() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

  bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }
  HRESULT result() const { return result_; }

 private:
  HRESULT result_;
};

}  // namespace vellorand::platform::win32
