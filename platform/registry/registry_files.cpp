#include "platform/registry/registry_files.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/registry/registry_store.h"

namespace harvox::platform {

std::string registryStoreFolder()
{
    const char* folder = std::getenv("HARVOX_REGISTRY_DIR");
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
        return registryStoreFolder() + "/HKCU-" + std::to_string(geteuid());
    }
}

}  // namespace harvox::platform
