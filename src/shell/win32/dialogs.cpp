#include "shell/win32/dialogs.h"

// clang-format off
#include <windows.h>
#include <shobjidl.h>
// clang-format on

#include <filesystem>

#include "base/log.h"
#include "platform/win32/handles.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32_error.h"

namespace vellorand::shell::win32 {

namespace {

using platform::win32::ComPtr;
using platform::win32::narrow;
using platform::win32::wide;

struct CoTaskFreer {
  void operator()(wchar_t* text) const { CoTaskMemFree(text); }
};

void warn(const char* what, HRESULT hr) {
  log::get("app_lib::shell")
      ->warn("file dialog: {} failed: {}", what, platform::win32::hresult_error(hr).message);
}

std::optional<std::string> path_of(IShellItem* item) {
  wchar_t* raw = nullptr;
  const HRESULT hr = item->GetDisplayName(SIGDN_FILESYSPATH, &raw);
  if (FAILED(hr)) {
    warn("GetDisplayName", hr);
    return std::nullopt;
  }
  std::unique_ptr<wchar_t, CoTaskFreer> owned(raw);
  return narrow(owned.get());
}

// Title, filters and the starting folder and name shared by both dialogs.
void prepare(IFileDialog* dialog, const Dialogs::FileOptions& options, bool saving) {
  if (options.title) dialog->SetTitle(wide(*options.title).value_or(L"").c_str());
  // The filters' texts must outlive SetFileTypes' call only; it copies them.
  std::vector<std::wstring> names;
  std::vector<std::wstring> specs;
  for (const auto& filter : options.filters) {
    std::wstring spec;
    for (const auto& extension : filter.extensions) {
      if (!spec.empty()) spec += L';';
      spec += extension == "*" ? L"*.*" : L"*." + wide(extension).value_or(L"");
    }
    if (spec.empty()) continue;
    names.push_back(wide(filter.name).value_or(L""));
    specs.push_back(std::move(spec));
  }
  std::vector<COMDLG_FILTERSPEC> table;
  for (std::size_t i = 0; i < names.size(); ++i) table.push_back({names[i].c_str(), specs[i].c_str()});
  if (!table.empty()) dialog->SetFileTypes(static_cast<UINT>(table.size()), table.data());

  if (!options.default_path || options.default_path->empty()) return;
  const std::filesystem::path start(wide(*options.default_path).value_or(L""));
  std::error_code ec;
  const bool folder = options.directory || std::filesystem::is_directory(start, ec);
  const std::filesystem::path place = folder ? start : start.parent_path();
  ComPtr<IShellItem> item;
  if (!place.empty() &&
      SUCCEEDED(SHCreateItemFromParsingName(place.c_str(), nullptr, IID_IShellItem, item.out_void())))
    dialog->SetFolder(item.get());
  if (!folder && (saving || !start.filename().empty())) dialog->SetFileName(start.filename().c_str());
}

}  // namespace

bool Win32Dialogs::message(const std::string& title, const std::string& text, MessageKind kind,
                           Buttons buttons) {
  UINT flags = MB_SETFOREGROUND;
  flags |= kind == MessageKind::Error     ? MB_ICONERROR
           : kind == MessageKind::Warning ? MB_ICONWARNING
                                          : MB_ICONINFORMATION;
  flags |= buttons == Buttons::OkCancel ? MB_OKCANCEL : buttons == Buttons::YesNo ? MB_YESNO : MB_OK;
  const int answer = MessageBoxW(owner_ ? owner_() : nullptr, wide(text).value_or(L"").c_str(),
                                 wide(title).value_or(L"").c_str(), flags);
  return answer == IDOK || answer == IDYES;
}

std::vector<std::string> Win32Dialogs::open(const FileOptions& options) {
  ComPtr<IFileOpenDialog> dialog;
  HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                dialog.out_void());
  if (FAILED(hr)) {
    warn("CoCreateInstance(FileOpenDialog)", hr);
    return {};
  }
  FILEOPENDIALOGOPTIONS flags = 0;
  dialog->GetOptions(&flags);
  flags |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST;
  if (options.directory) {
    flags |= FOS_PICKFOLDERS;
  } else {
    flags |= FOS_FILEMUSTEXIST;
  }
  if (options.multiple) flags |= FOS_ALLOWMULTISELECT;
  dialog->SetOptions(flags);
  prepare(dialog.get(), options, false);
  hr = dialog->Show(owner_ ? owner_() : nullptr);
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return {};
  if (FAILED(hr)) {
    warn("Show", hr);
    return {};
  }
  ComPtr<IShellItemArray> items;
  hr = dialog->GetResults(items.out());
  if (FAILED(hr)) {
    warn("GetResults", hr);
    return {};
  }
  DWORD count = 0;
  items->GetCount(&count);
  std::vector<std::string> paths;
  for (DWORD i = 0; i < count; ++i) {
    ComPtr<IShellItem> item;
    if (FAILED(items->GetItemAt(i, item.out()))) continue;
    if (auto path = path_of(item.get())) paths.push_back(std::move(*path));
  }
  return paths;
}

std::optional<std::string> Win32Dialogs::save(const FileOptions& options) {
  ComPtr<IFileSaveDialog> dialog;
  HRESULT hr = CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileSaveDialog,
                                dialog.out_void());
  if (FAILED(hr)) {
    warn("CoCreateInstance(FileSaveDialog)", hr);
    return std::nullopt;
  }
  FILEOPENDIALOGOPTIONS flags = 0;
  dialog->GetOptions(&flags);
  dialog->SetOptions(flags | FOS_FORCEFILESYSTEM | FOS_OVERWRITEPROMPT);
  prepare(dialog.get(), options, true);
  hr = dialog->Show(owner_ ? owner_() : nullptr);
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::nullopt;
  if (FAILED(hr)) {
    warn("Show", hr);
    return std::nullopt;
  }
  ComPtr<IShellItem> item;
  hr = dialog->GetResult(item.out());
  if (FAILED(hr)) {
    warn("GetResult", hr);
    return std::nullopt;
  }
  return path_of(item.get());
}

}  // namespace vellorand::shell::win32
