/*
 * Finds the installed WebView2 runtime, loads its client library and asks it for an environment.
 * The registry and the environment variable are read into RuntimeFacts, choose_runtime picks from
 * them, and the second create overload loads the chosen library and calls its exported entry
 * point. That call gets a hand-built COM options object and a completion handler. The handler
 * shares ownership of the Environment being filled, and the outcome reaches the caller through the
 * ready callback, which for early failures runs before create returns.
 */
#include "webview2/runtime_loader_win32.h"

#include <atomic>
#include <cstring>
#include <cwchar>

#include "base/log.h"
#include "platform/win32/wide.h"
#include "webview2/com_object_win32.h"

namespace vellorand::webview2 {

namespace {

constexpr const wchar_t* kClientStateKey =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// The runtime's version folder recorded under `root`, in the registry's 32-bit view as the updater
// writes it.
std::optional<std::filesystem::path> read_runtime_folder(HKEY root) {
  platform::win32::UniqueKey key;
  if (RegOpenKeyExW(root, kClientStateKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, key.out()) != ERROR_SUCCESS)
    return std::nullopt;
  DWORD type = 0;
  DWORD bytes = 0;
  // This first query asks only for type and size; a value that is not a string, or has no bytes,
  // counts as no record.
  if (RegQueryValueExW(key.get(), L"EBWebView", nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ) || bytes == 0)
    return std::nullopt;
  // Registry strings may be stored without a terminator, so one extra zeroed character is added. A
  // 10-character path stored with its terminator takes 22 bytes and gets 12 characters here; the
  // resize to wcslen below cuts it back to 10.
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(key.get(), L"EBWebView", nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                       &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  value.resize(std::wcslen(value.c_str()));
  if (value.empty()) return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> override_folder() {
  const wchar_t* name = L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  // The size includes the terminator, so 0 means the variable is not set and 1 means it is empty;
  // both count as no override.
  if (size <= 1) return std::nullopt;
  std::wstring value(size, L'\0');
  // On success the second call returns the length without the terminator: a 5-character value
  // gives 6 above and 5 here.
  value.resize(GetEnvironmentVariableW(name, value.data(), size));
  if (value.empty()) return std::nullopt;
  return std::filesystem::path(value);
}

// A copy the runtime frees with CoTaskMemFree.
HRESULT co_string(const wchar_t* text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  // The terminator is counted too, so the copy below carries it along.
  const std::size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*out, text, bytes);
  return S_OK;
}

// The options the environment is created with. The runtime asks for every one of them; without a target
// version it refuses to create the environment.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions {
 public:
  // Copying character by character from narrow to wide is enough because a version holds only
  // ASCII digits and dots.
  EnvironmentOptions() : target_(std::wstring(kMinimumRuntimeVersion.begin(), kMinimumRuntimeVersion.end())) {
    vtbl = &kVtbl;
  }

 private:
  static EnvironmentOptions* self(void* p) {
    // The void pointer is turned back into the interface type it was handed out as before the
    // downcast, so the compiler can apply any base offset.
    return static_cast<EnvironmentOptions*>(static_cast<ICoreWebView2EnvironmentOptions*>(p));
  }
  static HRESULT STDMETHODCALLTYPE query(void* p, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kIidEnvironmentOptions)) {
      *out = p;
      // The pointer handed out carries a reference of its own, which the receiver must release.
      add_ref(p);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  static ULONG STDMETHODCALLTYPE add_ref(void* p) { return ++self(p)->refs_; }
  static ULONG STDMETHODCALLTYPE release(void* p) {
    // The decision rests on the value this decrement returned. Reading refs_ again could let two
    // threads releasing together both see 0 and delete twice.
    const ULONG left = --self(p)->refs_;
    if (left == 0) delete self(p);
    return left;
  }
  // Getters without a setting succeed with an allocated empty string, so the caller still has a
  // buffer to free.
  static HRESULT STDMETHODCALLTYPE empty(ICoreWebView2EnvironmentOptions*, LPWSTR* out) {
    return co_string(L"", out);
  }
  static HRESULT STDMETHODCALLTYPE target(ICoreWebView2EnvironmentOptions* p, LPWSTR* out) {
    return co_string(self(p)->target_.c_str(), out);
  }
  static HRESULT STDMETHODCALLTYPE refuse_put(ICoreWebView2EnvironmentOptions*, LPCWSTR) { return E_NOTIMPL; }
  static HRESULT STDMETHODCALLTYPE no_single_sign_on(ICoreWebView2EnvironmentOptions*, BOOL* allow) {
    if (allow == nullptr) return E_POINTER;
    *allow = FALSE;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE refuse_put_bool(ICoreWebView2EnvironmentOptions*, BOOL) {
    return E_NOTIMPL;
  }

  // The runtime calls these by position, so the order must match the COM interface: the three
  // IUnknown methods, then a getter and setter for each option.
  static constexpr EnvironmentOptionsVtbl kVtbl{
      {&query, &add_ref, &release}, &empty,          &refuse_put, &empty, &refuse_put, &target, &refuse_put,
      &no_single_sign_on,           &refuse_put_bool};

  // Starts at 1 for the creator, who must call Release once.
  std::atomic<ULONG> refs_{1};
  std::wstring target_;
};

// CreateWebViewEnvironmentWithOptionsInternal: what the official loader calls once it has found the runtime.
using CreateEnvironmentInternal =
    HRESULT(STDAPICALLTYPE*)(bool check_running_instance, int runtime_type, PCWSTR user_data_folder,
                             IUnknown* options, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

constexpr int kRuntimeInstalled = 0;      // the Evergreen runtime
constexpr int kRuntimeRedistributed = 1;  // a fixed-version runtime in a folder of its own

std::string hresult_text(HRESULT hr) {
  char text[16];
  // The cast prints a negative HRESULT as unsigned, so E_NOTIMPL reads 0x80004001; ten characters
  // and the terminator fit in the buffer.
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

}  // namespace

RuntimeFacts read_runtime_facts() {
  RuntimeFacts facts;
  facts.override_folder = override_folder();
  facts.per_user = read_runtime_folder(HKEY_CURRENT_USER);
  facts.per_machine = read_runtime_folder(HKEY_LOCAL_MACHINE);
  facts.file_exists = [](const std::filesystem::path& p) {
    const DWORD attributes = GetFileAttributesW(p.c_str());
    // A directory that bears the library's name does not count as the file.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  };
  return facts;
}

Environment::~Environment() {
  environment_.reset();
  // The runtime's library stays loaded: objects it handed out may still be released later in the process.
}

void Environment::create(const std::filesystem::path& user_data_folder, Ready ready) {
  auto choice = choose_runtime(read_runtime_facts());
  if (auto* refusal = std::get_if<RuntimeRefusal>(&choice)) {
    log::get("app_lib::webview")->error("WebView2: {}", refusal->message);
    ready(Err{refusal->message});
    return;
  }
  create(std::get<RuntimeChoice>(choice), user_data_folder, std::move(ready));
}

void Environment::create(const RuntimeChoice& choice, const std::filesystem::path& user_data_folder,
                         Ready ready) {
  auto log = log::get("app_lib::webview");
  // The handler's lambda copies this pointer, which keeps the Environment alive after create
  // returns. On the early failures below it is the sole owner, and the object goes away with it.
  std::shared_ptr<Environment> environment(new Environment());
  environment->choice_ = choice;
  const auto dll_text = platform::win32::narrow(choice.client_dll.wstring());
  // With this flag the library's own dependencies are searched for in its folder and not in the
  // program's, which calls for an absolute path.
  environment->module_ = LoadLibraryExW(choice.client_dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (environment->module_ == nullptr) {
    // Read at once, since building the message below may make calls that overwrite the thread's
    // last error.
    const DWORD error = GetLastError();
    ready(
        Err{"the WebView2 runtime " + dll_text + " cannot be loaded (error " + std::to_string(error) + ")"});
    return;
  }
  auto create_internal = reinterpret_cast<CreateEnvironmentInternal>(reinterpret_cast<void*>(
      GetProcAddress(environment->module_, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (create_internal == nullptr) {
    ready(Err{"the WebView2 runtime " + dll_text + " has no environment entry point"});
    return;
  }
  std::error_code ignored;
  // An existing folder is no error, and a failure to create it does not stop the attempt.
  std::filesystem::create_directories(user_data_folder, ignored);

  auto* handler = EnvironmentCompletedHandler::make(
      kIidEnvironmentCompleted, [environment, ready, log](HRESULT result, ICoreWebView2Environment* created) {
        if (FAILED(result) || created == nullptr) {
          log->error("WebView2: the runtime did not create an environment ({})", hresult_text(result));
          ready(Err{"the WebView2 runtime did not create an environment (" + hresult_text(result) + ")"});
          return S_OK;
        }
        // The callback only borrows this pointer, so a reference is taken before it is stored; the
        // destructor's reset gives it back.
        created->AddRef();
        *environment->environment_.out() = created;
        log->info("WebView2 runtime {} ready", environment->choice_.version);
        ready(environment);
        return S_OK;
      });
  auto* options = new EnvironmentOptions();
  // The options object can be passed as IUnknown because its function table begins with the three
  // IUnknown entries.
  const HRESULT started =
      create_internal(true, choice.fixed_version ? kRuntimeRedistributed : kRuntimeInstalled,
                      user_data_folder.c_str(), reinterpret_cast<IUnknown*>(options), handler);
  // Drops the creator's reference whatever the result; the object lives on only if the runtime
  // took one of its own.
  options->Release();
  if (FAILED(started)) {
    // The local reference to the handler is given up on this path as well as on success, where a
    // pending call must hold its own until it completes.
    handler->Release();
    ready(Err{"the WebView2 runtime refused to create an environment (" + hresult_text(started) + ")"});
    return;
  }
  handler->Release();
}

}  // namespace vellorand::webview2
