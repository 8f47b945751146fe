#include "platform/services/service_channel.h"

#include <fcntl.h>

#include <cstdlib>

#include "platform/files/checked_file.h"
#include "platform/net/unix_endpoint.h"

namespace harvox::platform {

const char kServiceNameVariable[] = "HARVOX_SERVICE_NAME";
const char kServiceReadyVariable[] = "HARVOX_SERVICE_READY_FD";

std::string serviceFolder()
{
    const char* folder = std::getenv("HARVOX_RUN_DIR");
    return std::string((folder != nullptr && *folder != '\0') ? folder : "/run/harvox3") + "/service";
}

std::string serviceFile(const std::string& name, const char* suffix)
{
    return serviceFolder() + "/" + encodeEndpointName(name) + suffix;
}

int openServiceLock(const std::string& name, bool create)
{
    std::string base;
    const Descriptor folder(openFolderOf(serviceFile(name, ".lock"), FolderRule::safeLinks, &base, nullptr, false));
    if (!folder.valid()) {
        return -1;
    }
    return openCheckedAt(folder.get(), base, create ? O_RDWR : O_RDONLY, FileCheck(), create ? 0600 : 0);
}

}  // namespace harvox::platform
