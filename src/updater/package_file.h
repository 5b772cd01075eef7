// A downloaded update package, kept on disk as it arrives rather than in memory: a new file of this
// program's own, named as a program ("-setup.exe") so that the installer is started from it, held in use
// while its owner lives and removed when it goes (a file the installer still runs from stays, for the next
// start's sweep). From finish() on, no one may write, rename or remove it (Windows' share mode), so the
// bytes verified after finish() are the bytes started. One owner at a time (move-only), any thread;
// every call blocks on the disk.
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
  // A new empty file in `folder` (created if missing; the temporary folder when empty), readable by this
  // user only.
  static Result<PackageFile> create(const std::filesystem::path& folder = {});

  PackageFile(PackageFile&& other) noexcept;
  PackageFile& operator=(PackageFile&& other) noexcept;
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;
  ~PackageFile();  // closes and removes the file

  // Appends at the end; the error names the system's reason (a full disk).
  Result<void> append(std::string_view bytes);
  // Flushes and closes the file for writing, and holds it from now on without writers: fails when another
  // handle may write it. What follows only reads it.
  Result<void> finish();

  const std::filesystem::path& path() const { return path_; }
  std::uint64_t size() const { return size_; }

 private:
  PackageFile(std::filesystem::path path, std::unique_ptr<FileDescriptor> hold, std::FILE* file)
      : path_(std::move(path)), hold_(std::move(hold)), file_(file) {}
  void release();

  std::filesystem::path path_;
  std::unique_ptr<FileDescriptor> hold_;  // read-only, holds the file in use (hold_in_use); after
                                          // finish(), opened without writers
  std::FILE* file_ = nullptr;             // open for writing until finish()
  std::uint64_t size_ = 0;
};

struct SweptPackages {
  std::size_t removed = 0;
  std::size_t in_use = 0;  // held by a running download, or run by an installer that has not ended
};

// Removes the packages earlier runs left in `folder` (the temporary folder when empty): a download whose
// process ended first (killed, or ended with the system), and the package of an installed update once
// its installer has ended. Only files named as create() names them (or as earlier versions named their
// packages and the installer copies they left in the temporary folder), never one in use.
SweptPackages remove_stale_packages(const std::filesystem::path& folder = {});

}  // namespace vellorand::updater
