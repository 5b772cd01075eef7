// A stand-in for the update's setup program: writes where it runs from and the arguments it was given
// (CommandLineToArgvW, its own name first, as a setup program reads them), one UTF-8 line each, to "<its own
// path>.args". Then, as an NSIS installer reads its data, it reads its own file again by name, over and
// over, until "<its own path>.done" appears (or two minutes pass), and writes "<its own path>.result":
// "same" when every read found the bytes it started from, else what it found. Each file appears whole
// (written aside, then renamed), so a test may poll for it.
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

// The whole file, opened by its name as a setup program opens its own; empty when it cannot be read.
std::string read_by_name(const wchar_t* path) {
  const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string bytes;
  char chunk[65536];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
  CloseHandle(file);
  return bytes;
}

// Written aside, then renamed over `path`.
bool write_whole(const std::wstring& path, const std::string& text) {
  const std::wstring aside = path + L".part";
  const HANDLE file = CreateFileW(aside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL wrote = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  if (!wrote || written != text.size()) return false;
  return MoveFileExW(aside.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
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

  const std::string started_as = read_by_name(self);
  if (!write_whole(std::wstring(self) + L".args", text)) return 3;

  const std::wstring done = std::wstring(self) + L".done";
  const ULONGLONG give_up = GetTickCount64() + 120'000;
  std::string result = "same";
  while (GetFileAttributesW(done.c_str()) == INVALID_FILE_ATTRIBUTES && GetTickCount64() < give_up) {
    const std::string now = read_by_name(self);
    if (now != started_as && result == "same") result = now.empty() ? "missing" : "changed";
    Sleep(20);
  }
  return write_whole(std::wstring(self) + L".result", result) ? 0 : 3;
}
