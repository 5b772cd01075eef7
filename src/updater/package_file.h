// A downloaded update package, kept on disk as it arrives rather than in memory: a new file of this
// program's own, held in use while its owner lives and removed when it goes. The installer copies what
// it runs. One owner at a time (move-only), any thread; every call blocks on the disk.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

#include "base/file_descriptor.h"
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
  PackageFile(std::filesystem::path path, std::unique_ptr<FileDescriptor> hold, std::FILE* file)
      : path_(std::move(path)), hold_(std::move(hold)), file_(file) {}
  void release();

  std::filesystem::path path_;
  std::unique_ptr<FileDescriptor> hold_;  // read-only, holds the file in use (hold_in_use)
  std::FILE* file_ = nullptr;             // open for writing until finish()
  std::uint64_t size_ = 0;
};

// Removes the partial packages of downloads whose process ended first (killed, or ended with the
// system) from `folder` (the temporary folder when empty): only files named as create() names them,
// never one a running download holds. The number removed.
std::size_t remove_stale_packages(const std::filesystem::path& folder = {});

}  // namespace vellorand::updater
