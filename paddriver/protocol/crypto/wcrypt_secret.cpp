#include "paddriver/protocol/crypto/wcrypt_secret.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "foundation/crypto/random.h"
#include "platform/files/checked_file.h"
#include "platform/files/folder.h"
#include "platform/registry/registry_files.h"
#include "platform/registry/registry_store.h"
#include "platform/files/trusted_file.h"
#include "utility/lprintf.h"

namespace WCrypt {

namespace {

constexpr char kFirstPrintable = 0x21;
constexpr int kPrintableCount = 0x7F - kFirstPrintable;

bool isSecret(const std::string& text)
{
    if (text.size() != kSecretLength) {
        return false;
    }
    for (const char c : text) {
        if (c < kFirstPrintable || c > 0x7E) {
            return false;
        }
    }
    return true;
}

// What readSecretFile gives for a secret that users other than its owner
// may read or write: it is no secret any more.
constexpr int kExposed = -1;

// 0 with the secret, ENOENT for a missing file, kExposed, or another errno
// value.
int readSecretFile(const std::string& path, std::string& secret)
{
    std::string name;
    const harvox::platform::Descriptor folder(harvox::platform::openRegistryFolderOf(path, &name));
    if (!folder.valid()) {
        return errno;
    }
    // A regular file, for a root process one of root's that nobody else may
    // write; never a link, a FIFO or a device.
    harvox::platform::FileCheck check;
    check.trustedOwner = harvox::platform::runningAsRoot();
    const int fd = harvox::platform::openCheckedAt(folder.get(), name, O_RDONLY, check);
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0) {
        const int error = errno == ENOENT ? ENOENT : EACCES;
        if (fd >= 0) {
            close(fd);
        }
        return error;
    }
    char buffer[kSecretLength + 1];
    size_t got = 0;
    while (got < sizeof buffer) {
        const ssize_t part = read(fd, buffer + got, sizeof buffer - got);
        if (part > 0) {
            got += size_t(part);
        } else if (part == 0 || errno != EINTR) {
            break;
        }
    }
    close(fd);
    std::string text(buffer, got);
    explicit_bzero(buffer, sizeof buffer);
    if (!isSecret(text)) {
        return EINVAL;
    }
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        explicit_bzero(&text[0], text.size());
        return kExposed;
    }
    secret.swap(text);
    return 0;
}

bool randomSecret(std::string& secret)
{
    de::quorvel::nubex::Random random;
    if (!random.init()) {
        return false;
    }
    secret.clear();
    while (secret.size() < kSecretLength) {
        unsigned char bytes[64];
        if (!random.generate(bytes, sizeof bytes)) {
            return false;
        }
        for (const unsigned char byte : bytes) {
            // Only bytes below twice the count: no printable byte more likely than another.
            if (byte < 2 * kPrintableCount && secret.size() < kSecretLength) {
                secret.push_back(char(kFirstPrintable + byte % kPrintableCount));
            }
        }
        explicit_bzero(bytes, sizeof bytes);
    }
    return true;
}

// Writes a new secret under a name of its own and links it to the path: 0,
// EEXIST when another process made the path first, or another errno value.
// With replace, it takes the place of the file there (an exposed secret).
int createSecretFile(const std::string& path, bool replace)
{
    const int made = harvox::platform::makeFolders(harvox::platform::registryStoreFolder(), 0755);
    if (made != 0) {
        return made;
    }
    std::string name;
    const harvox::platform::Descriptor folder(harvox::platform::openRegistryFolderOf(path, &name));
    if (!folder.valid()) {
        return errno;
    }
    harvox::platform::NewFile file;
    if (!randomSecret(file.content)) {
        return EIO;
    }
    file.mode = 0600;
    // 32 bytes to a new regular file: written whole or not at all.
    const int result = harvox::platform::placeNewFile(folder.get(), name, file, replace);
    explicit_bzero(&file.content[0], file.content.size());
    return result;
}

void logRefusal(const std::string& path, int error)
{
    lprintf(2, "%s(%s): cannot use the key's secret: %s\n", "WCrypt::readSecret", path.c_str(),
            error == kExposed ? "other users may read it" : std::strerror(error));
}

}  // namespace

std::string secretPath(int root)
{
    return harvox::platform::registryRootStem(root == HX_REG_LOCAL_MACHINE ? HX_REG_LOCAL_MACHINE
                                                                           : HX_REG_CURRENT_USER) +
           ".pad-secret";
}

bool readSecret(int root, std::string& secret)
{
    const std::string path = secretPath(root);
    const int error = readSecretFile(path, secret);
    if (error != 0 && error != ENOENT) {
        logRefusal(path, error);
    }
    return error == 0;
}

bool readOrCreateSecret(int root, std::string& secret)
{
    const std::string path = secretPath(root);
    int error = readSecretFile(path, secret);
    if (error == kExposed) {
        // Refused, and replaced: a key stored under it does not open any
        // more and is made anew.
        logRefusal(path, error);
        error = createSecretFile(path, true);
        if (error == 0) {
            error = readSecretFile(path, secret);
        }
    } else if (error == ENOENT) {
        error = createSecretFile(path, false);
        if (error == 0 || error == EEXIST) {
            error = readSecretFile(path, secret);
        }
    }
    if (error != 0) {
        logRefusal(path, error);
    }
    return error == 0;
}

}  // namespace WCrypt
