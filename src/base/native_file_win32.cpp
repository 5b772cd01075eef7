#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "base/native_file.h"
#include "base/utf8.h"

namespace vellorand {

namespace {

std::error_code last_error() {
  return {static_cast<int>(::GetLastError()), std::system_category()};
}

// A link (or junction) planted at the path: the private files are never opened through one.
bool is_link(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

int open_wide(const std::filesystem::path& path, int flags) {
  return ::_wopen(path.c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

// Read access shared for reading only: the C runtime's opens share writing too.
int open_without_writers(const std::filesystem::path& path) {
  if (is_link(path)) {
    errno = ELOOP;
    return -1;
  }
  // Not inheritable (no security attributes): a started program gets no copy.
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    switch (::GetLastError()) {
      case ERROR_SHARING_VIOLATION:
      case ERROR_LOCK_VIOLATION:
        errno = EBUSY;
        break;
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
        errno = ENOENT;
        break;
      default:
        errno = EACCES;
    }
    return -1;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
  if (fd < 0) ::CloseHandle(file);
  return fd;
}

}  // namespace

// Files under the user's profile folders take that folder's access list, which is the user's own:
// "private" adds only the refusal of links.
int open_file(const std::filesystem::path& path, FileOpen how) {
  switch (how) {
    case FileOpen::read:
    case FileOpen::read_no_wait:  // opening a pipe's name never waits for its writer here
      return open_wide(path, _O_RDONLY);
    case FileOpen::read_no_writers:
      return open_without_writers(path);
    case FileOpen::replace:
      return open_wide(path, _O_WRONLY | _O_CREAT | _O_TRUNC);
    case FileOpen::create_new:
      return open_wide(path, _O_WRONLY | _O_CREAT | _O_EXCL);
    case FileOpen::create_private:
      return open_wide(path, _O_WRONLY | _O_CREAT | _O_EXCL);
    case FileOpen::append_private:
      if (is_link(path)) {
        errno = ELOOP;
        return -1;
      }
      return open_wide(path, _O_WRONLY | _O_APPEND | _O_CREAT);
  }
  errno = EINVAL;
  return -1;
}

std::FILE* open_stdio_file(const std::filesystem::path& path, const char* mode) {
  // The mode is ASCII: widened unit by unit. "N" keeps the handle from child processes.
  std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
  wide_mode += L'N';
  return ::_wfopen(path.c_str(), wide_mode.c_str());
}

std::FILE* open_shared_append_file(const std::filesystem::path& path) {
  // The C runtime's own opens deny deletion to others: the handle is made here, with delete sharing, so a
  // user (or a clean-up tool) can remove the file while the program keeps it open.
  const HANDLE handle = ::CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    errno = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? EACCES
            : error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND ? ENOENT
                                                                             : EIO;
    return nullptr;
  }
  // Not inherited: CreateFileW without security attributes gives a handle child processes do not get.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND | _O_BINARY);
  if (fd == -1) {
    ::CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = ::_fdopen(fd, "ab");
  if (file == nullptr) {
    ::_close(fd);
    return nullptr;
  }
  std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

bool path_names_open_file(const std::filesystem::path& path, std::FILE* file) {
  const auto handle =
      file != nullptr ? reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file))) : INVALID_HANDLE_VALUE;
  BY_HANDLE_FILE_INFORMATION open_one{};
  if (handle == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(handle, &open_one)) return false;
  // Deleted while open: the name stays until the last handle closes (before Windows 10's POSIX deletes).
  FILE_STANDARD_INFO standard{};
  if (::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) &&
      standard.DeletePending)
    return false;
  // Opened for its attributes only, sharing everything: a file whose deletion is pending cannot be
  // opened at all.
  const HANDLE named_handle = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (named_handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION named{};
  const bool read = ::GetFileInformationByHandle(named_handle, &named) != FALSE;
  ::CloseHandle(named_handle);
  return read && named.dwVolumeSerialNumber == open_one.dwVolumeSerialNumber &&
         named.nFileIndexHigh == open_one.nFileIndexHigh && named.nFileIndexLow == open_one.nFileIndexLow;
}

int open_regular_file_in(const std::filesystem::path& folder, const std::string& name) {
  const auto path = folder / utf8::to_path(name);
  if (is_link(path)) {
    errno = ELOOP;
    return -1;
  }
  return open_wide(path, _O_RDONLY);
}

long long read_at(int fd, void* into, std::size_t size, std::uint64_t offset) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  // A positioned read; a synchronous handle still moves its file pointer, which no caller relies on.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!::ReadFile(handle, into, want, &got, &at)) {
    if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
    errno = EIO;
    return -1;
  }
  return got;
}

// The CRT's fstat holds the size in a 32-bit field.
long long file_size(int fd) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  LARGE_INTEGER size{};
  if (handle == INVALID_HANDLE_VALUE || !::GetFileSizeEx(handle, &size)) {
    errno = EBADF;
    return -1;
  }
  return size.QuadPart;
}

std::optional<FileStatus> file_status(int fd) {
  struct _stat64 info {};
  if (::_fstat64(fd, &info) != 0) return std::nullopt;
  return FileStatus{(info.st_mode & _S_IFMT) == _S_IFREG, static_cast<std::uint64_t>(info.st_nlink),
                    static_cast<std::uint64_t>(info.st_size)};
}

std::error_code sync_file(int fd) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE) return {EBADF, std::generic_category()};
  return ::FlushFileBuffers(handle) ? std::error_code{} : last_error();
}

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to,
                             bool durable) {
  // rename() refuses an existing target on Windows; write-through returns once the move is on the disk.
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0);
  if (!::MoveFileExW(from.c_str(), to.c_str(), flags)) return last_error();
  return {};
}

// The C runtime opens files without FILE_SHARE_DELETE: while one is open it cannot be removed.
bool hold_in_use(int) {
  return true;
}

std::error_code remove_unless_in_use(const std::filesystem::path& path) {
  if (is_link(path)) return {ELOOP, std::generic_category()};
  return ::DeleteFileW(path.c_str()) ? std::error_code{} : last_error();
}

std::error_code sync_path(const std::filesystem::path& path) {
  // FlushFileBuffers needs a handle open for writing; the folder entry is written by the file system.
  const int fd = open_wide(path, _O_WRONLY);
  if (fd < 0) return {errno, std::generic_category()};
  const std::error_code synced = sync_file(fd);
  ::_close(fd);
  return synced;
}

}  // namespace vellorand
