// A file the program keeps open for appending (the telemetry lines) can still be deleted or renamed by the
// user: it is opened with FILE_SHARE_DELETE, which the C runtime's own opens never give.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/native_file.h"
#include "test_files.h"

namespace vellorand {
namespace {

using platform::win32::testing::TempFolder;

std::string read_all(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SharedAppendFile, AppendsAndLetsOthersRenameAndDeleteItWhileOpen) {
  const TempFolder folder(L"-t\u00E9l\u00E9m\u00E9trie");
  const auto path = folder.path() / L"vellorand-telemetry.jsonl";
  std::ofstream(path, std::ios::binary) << "earlier\n";
  std::FILE* file = open_shared_append_file(path);
  ASSERT_NE(file, nullptr) << "errno " << errno;
  ASSERT_GE(std::fputs("one\n", file), 0);
  EXPECT_EQ(read_all(path), "earlier\none\n") << "appended, unbuffered";

  const auto renamed = folder.path() / L"renamed.jsonl";
  EXPECT_TRUE(MoveFileExW(path.c_str(), renamed.c_str(), 0)) << GetLastError();
  std::fputs("two\n", file);
  EXPECT_EQ(read_all(renamed), "earlier\none\ntwo\n") << "the open file follows its new name";
  EXPECT_TRUE(DeleteFileW(renamed.c_str())) << GetLastError();
  EXPECT_GE(std::fputs("three\n", file), 0) << "writing to a deleted file is harmless";
  std::fclose(file);
  EXPECT_FALSE(std::filesystem::exists(renamed));

  // What the C runtime's append mode gives: the file cannot be deleted while it is open.
  std::FILE* runtime_file = _wfopen(path.c_str(), L"ab");
  ASSERT_NE(runtime_file, nullptr);
  EXPECT_FALSE(DeleteFileW(path.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  std::fclose(runtime_file);
}

TEST(SharedAppendFile, AMissingFolderFailsWithErrno) {
  const TempFolder folder(L"-missing");
  errno = 0;
  EXPECT_EQ(open_shared_append_file(folder.path() / L"no folder" / L"file.jsonl"), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace vellorand
