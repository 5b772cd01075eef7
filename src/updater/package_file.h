// A downloaded update package, kept on disk as it arrives rather than in memory: a new file of this
// program's own, removed when its owner goes. The installer copies what it runs. One owner at a time
// (move-only), any thread; every call blocks on the disk.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace vellorand::updater {

class PackageFile {
 public:
  // A new empty file in `folder` (the temporary folder when empty), readable by this user only.
  static Result<PackageFile> create(const std::filesystem::path& folder = {});

  PackageFile(PackageFile&& other) noexcept;
  PackageFile& operator=(PackageFile&& other) noexcept;
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;
  ~PackageFile();  // closes and removes the file

  // Appends at the end; the error names the system's reason (a full disk).
  Result<void> append(std::string_view bytes);
  // Flushes and closes the file for writing: what follows only reads it.
  Result<void> finish();

  const std::filesystem::path& path() const { return path_; }
  std::uint64_t size() const { return size_; }

 private:
  PackageFile(std::filesystem::path path, std::FILE* file) : path_(std::move(path)), file_(file) {}
  void release();

  std::filesystem::path path_;
  std::FILE* file_ = nullptr;  // open for writing until finish()
  std::uint64_t size_ = 0;
};

}  // namespace vellorand::updater
