// A stand-in for the update's setup program: writes where it runs from and the arguments it was given
// (CommandLineToArgvW, its own name first, as a setup program reads them), one UTF-8 line each, to "<its own
// path>.args". The file appears whole (written aside, then renamed), so a test may poll for it.
#include <windows.h>
// after windows.h, which it builds on
#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.pop_back();  // the terminator
  return out;
}

}  // namespace

int wmain() {
  wchar_t self[32768];
  const DWORD length = GetModuleFileNameW(nullptr, self, 32768);
  if (length == 0 || length >= 32768) return 2;
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr) return 2;
  std::string text = utf8(self) + "\n";
  for (int i = 0; i < count; ++i) text += utf8(args[i]) + "\n";
  LocalFree(args);

  const std::wstring done = std::wstring(self) + L".args";
  const std::wstring aside = done + L".part";
  const HANDLE file = CreateFileW(aside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  const BOOL wrote = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  if (!wrote || written != text.size()) return 3;
  return MoveFileExW(aside.c_str(), done.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 3;
}
