/*
 * Supplies the Windows folders and package identity from which the shared overload gathers the
 * storage facts.
 */
#include "platform/win32/system.h"
#include "runtime_paths/runtime_paths.h"

namespace vellorand::runtime_paths {

StorageSystem current_storage_system() {
  platform::win32::Win32Folders folders;
  platform::win32::Win32PackageIdentity package;
  return current_storage_system(folders, package);
}

}  // namespace vellorand::runtime_paths
