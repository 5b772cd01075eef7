// Files the Windows tests find beside their own program (the stand-in installer, the audio fixtures the build
// copies there), and a folder of their own that goes away with them.
#pragma once

#include <filesystem>
#include <string>

namespace vellorand::platform::win32::testing {

std::filesystem::path beside_test_program(const std::filesystem::path& relative);

// A new folder under the temporary folder, its name ending in `suffix`; removed with its content.
class TempFolder {
 public:
  explicit TempFolder(const std::wstring& suffix);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vellorand::platform::win32::testing
