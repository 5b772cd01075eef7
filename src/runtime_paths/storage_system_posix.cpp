#include "platform/linux/folders.h"
#include "platform/package_identity.h"
#include "runtime_paths/runtime_paths.h"

namespace vellorand::runtime_paths {

// The XDG folders stand in for the known folders; a Linux program is never packaged.
StorageSystem current_storage_system() {
  platform::linux_host::XdgFolders folders;
  platform::NoPackageIdentity package;
  return current_storage_system(folders, package);
}

}  // namespace vellorand::runtime_paths
