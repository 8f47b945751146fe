/*
 * Works out where each root's file lies and opens the folder that holds it, with stricter rules
 * when the process runs as root.
 */
#include "platform/registry/registry_files.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/files/checked_file.h"
#include "platform/files/trusted_file.h"
#include "platform/registry/registry_store.h"

namespace harvox::platform {

std::string registryStoreFolder()
{
    const char* folder = std::getenv("HARVOX_REGISTRY_DIR");
    // A variable that is set but empty counts as unset.
    return (folder != nullptr && *folder != '\0') ? folder : "/var/lib/harvox3/registry";
}

std::string registryRootStem(int root)
{
    switch (root) {
    case HX_REG_LOCAL_MACHINE:
        return registryStoreFolder() + "/HKLM";
    case HX_REG_CLASSES_ROOT:
        return registryStoreFolder() + "/HKCR";
    case HX_REG_USERS:
        return registryStoreFolder() + "/HKU";
    case HX_REG_CURRENT_CONFIG:
        return registryStoreFolder() + "/HKCC";
    default:
        // The effective uid keeps users apart: uid 1000 gives "HKCU-1000".
        return registryStoreFolder() + "/HKCU-" + std::to_string(geteuid());
    }
}

int openRegistryFolderOf(const std::string& path, std::string* name)
{
    const bool root = runningAsRoot();
    Descriptor folder(openFolderOf(path, root ? FolderRule::trusted : FolderRule::any, name, nullptr, false));
    struct stat status;
    // The folder itself is checked once more after the walk, on the open descriptor, so the check
    // and later use concern the same folder. The caller owns the descriptor returned.
    if (folder.valid() && root && (fstat(folder.get(), &status) != 0 || !trustedByRoot(status))) {
        errno = EACCES;
        return -1;
    }
    return folder.release();
}

}  // namespace harvox::platform
