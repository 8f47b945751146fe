// Handles of operating-system objects (named semaphores, files, mappings),
// named semaphores and shared memory.
#include "utility/lprintf.h"
#include "utility/oshdr.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/base/error_numbers.h"
#include "platform/sessions/named_semaphore.h"
#include "platform/net/unix_endpoint.h"

namespace platform = harvox::platform;

// What an OsHandle points to. The kind decides which member counts: semaphore for kSemaphore, fd
// for the two others. A name that is not empty makes CloseOsHandle remove that shared-memory
// object.
struct OsObject {
    enum Kind { kSemaphore, kFile, kMapping } kind;
    platform::NamedSemaphore* semaphore;
    int fd;
    size_t size;       // of a mapping
    std::string name;  // shm name of a named mapping this process created
};

namespace {

OsObject* newObject(OsObject::Kind kind)
{
    // Gives null when memory runs out, which the callers check. The fd of -1 means none, so
    // closing an object that was only half set up skips it.
    return new (std::nothrow) OsObject{kind, nullptr, -1, 0, std::string()};
}

std::string sharedMemoryName(const char* name)
{
    // POSIX shared-memory names start with a slash and should hold no other, so the caller's name
    // is encoded first. Creator and opener both come through here and so reach the same object.
    return "/" + platform::encodeFileName(name);
}

}  // namespace

extern "C" void CloseOsHandle(OsHandle handle)
{
    // Both values for "no handle" are accepted, so that failure paths can pass on whatever they
    // hold.
    if (handle == nullptr || handle == OS_INVALID_HANDLE)
        return;
    if (handle->kind == OsObject::kSemaphore)
        platform::closeNamedSemaphore(handle->semaphore);
    else if (handle->fd >= 0)
        close(handle->fd);
    // Only the name goes away. Processes that have the object open or mapped keep its memory until
    // they let go of it.
    if (!handle->name.empty())
        shm_unlink(handle->name.c_str());
    delete handle;
}

extern "C" OsHandle MakeNamedSemaphore(const char* name)
{
    // Stands for the case where the handle itself cannot be allocated and no call sets the error.
    unsigned long error = HX_ERROR_NOT_ENOUGH_MEMORY;
    OsObject* handle = newObject(OsObject::kSemaphore);
    if (handle != nullptr)
        handle->semaphore = platform::createNamedSemaphore(name, 1, 0600, &error);
    if (handle == nullptr || handle->semaphore == nullptr) {
        // A plain delete is enough, as no semaphore was obtained; CloseOsHandle would pass a null
        // one to closeNamedSemaphore.
        delete handle;
        lprintf5("OSHdr.%s(%s): returns (%d)\n", "MakeNamedSemaphore", name != nullptr ? name : "",
                 static_cast<int>(error));
        return nullptr;
    }
    return handle;
}

extern "C" OsHandle GetNamedSemaphore(const char* name)
{
    unsigned long error = HX_ERROR_NOT_ENOUGH_MEMORY;
    OsObject* handle = newObject(OsObject::kSemaphore);
    if (handle != nullptr)
        handle->semaphore = platform::openNamedSemaphore(name, &error);
    if (handle == nullptr || handle->semaphore == nullptr) {
        delete handle;
        lprintf5("OSHdr.%s(%s): returns (%d)\n", "GetNamedSemaphore", name != nullptr ? name : "",
                 static_cast<int>(error));
        return nullptr;
    }
    return handle;
}

extern "C" int SetNamedSemaphore(OsHandle handle)
{
    unsigned long error = HX_ERROR_INVALID_HANDLE;
    // The handle is compared before its kind is read, and files and mappings are refused with the
    // preset error.
    if (handle == nullptr || handle == OS_INVALID_HANDLE || handle->kind != OsObject::kSemaphore ||
        !platform::releaseNamedSemaphore(handle->semaphore, &error)) {
        lprintf5("OSHdr.%s(): returns (%d)\n", "SetNamedSemaphore", static_cast<int>(error));
        return -1;
    }
    return 0;
}

extern "C" int WaitNamedSemaphore(OsHandle handle, unsigned milliseconds)
{
    int result = -1;
    int error = HX_ERROR_INVALID_HANDLE;
    if (handle != nullptr && handle != OS_INVALID_HANDLE && handle->kind == OsObject::kSemaphore) {
        // 0xFFFFFFFF waits without a limit, as INFINITE does.
        result = platform::waitNamedSemaphore(handle->semaphore,
                                              milliseconds == 0xFFFFFFFFu ? -1 : static_cast<int64_t>(milliseconds));
        // Taken right after the wait, before logging can change errno.
        error = errno;
    }
    if (result == 1)
        lprintf5("OSHdr.%s(): returns Timeout after %u mSecs\n", "WaitNamedSemaphore", milliseconds);
    else if (result < 0)
        lprintf5("OSHdr.%s(): returns WaitFailed, (%d)\n", "WaitNamedSemaphore", error);
    return result;
}

extern "C" void InitSharedMemory(SharedMemoryInfo* info)
{
    // Releases nothing, so it is meant for a new info or one that has already been freed. The
    // other functions read the members and need this done first.
    std::memset(info, 0, sizeof *info);
}

// Works in two steps, the backing file and then the mapping. If the second fails, info still holds
// the file and its path, and FreeSharedMemory is needed to remove them.
extern "C" int MakeSharedMemory(SharedMemoryInfo* info, uint32_t size, const char* name)
{
    const char* folder = std::getenv("TMPDIR");
    if (folder == nullptr || folder[0] == '\0' || std::strlen(folder) > 255)
        folder = "/tmp";
    char path[sizeof info->path];
    std::snprintf(path, sizeof path, "%s/PWXXXXXX", folder);
    OsObject* file = newObject(OsObject::kFile);
    if (file != nullptr)
        file->fd = mkostemp(path, O_CLOEXEC);
    if (file == nullptr || file->fd < 0 || ftruncate(file->fd, static_cast<off_t>(size)) != 0) {
        // Saved before unlink and CloseOsHandle, which may change errno.
        const int error = static_cast<int>(platform::errorFromErrno(errno));
        // info->path is not filled yet, so FreeSharedMemory could not delete this file later.
        if (file != nullptr && file->fd >= 0)
            unlink(path);
        CloseOsHandle(file);
        info->fileHandle = OS_INVALID_HANDLE;
        lprintf5("OSHdr.%s CreateFile(%s, %d): RetCode (%d)\n", "MakeSharedMemory", "pageFile",
                 static_cast<int>(size), error);
        return -1;
    }
    // Fits, because the local path has the size of info->path.
    std::strcpy(info->path, path);
    info->fileHandle = file;

    OsObject* mapping = newObject(OsObject::kMapping);
    if (mapping != nullptr) {
        mapping->size = size;
        if (name == nullptr) {
            // A second descriptor for the same file, so that both handles can be closed on their
            // own. A named mapping keeps its data in the shared-memory object instead.
            mapping->fd = fcntl(file->fd, F_DUPFD_CLOEXEC, 0);
        } else {
            // A mapping of that name is opened when it exists, as on Windows.
            const std::string shmName = sharedMemoryName(name);
            // O_EXCL tells making from opening. Only the process that made the object stores its
            // name, and so only that one removes it on closing.
            mapping->fd = shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (mapping->fd >= 0) {
                mapping->name = shmName;
                if (ftruncate(mapping->fd, static_cast<off_t>(size)) != 0) {
                    close(mapping->fd);
                    // Leads into the failure branch below, where CloseOsHandle still removes the
                    // new object by its stored name.
                    mapping->fd = -1;
                }
            } else if (errno == EEXIST) {
                mapping->fd = shm_open(shmName.c_str(), O_RDWR | O_CLOEXEC, 0);
            }
        }
    }
    if (mapping == nullptr || mapping->fd < 0) {
        const int error = static_cast<int>(platform::errorFromErrno(errno));
        CloseOsHandle(mapping);
        lprintf5("OSHdr.%s CreateFileMapping(%s, %d): RetCode (%d)\n", "MakeSharedMemory",
                 name != nullptr ? name : "(null)", static_cast<int>(size), error);
        return -1;
    }
    info->mappingHandle = mapping;
    return 0;
}

extern "C" int GetSharedMemory(SharedMemoryInfo* info, const char* name)
{
    OsObject* mapping = newObject(OsObject::kMapping);
    struct stat status;
    if (mapping != nullptr && name != nullptr) {
        mapping->fd = shm_open(sharedMemoryName(name).c_str(), O_RDWR | O_CLOEXEC, 0);
        // The caller gives no size, so it is read from the object. If that fails the size stays 0,
        // which the check below treats as failure, since an empty object cannot be mapped.
        if (mapping->fd >= 0 && fstat(mapping->fd, &status) == 0)
            mapping->size = static_cast<size_t>(status.st_size);
    }
    if (mapping == nullptr || mapping->fd < 0 || mapping->size == 0) {
        const int error = static_cast<int>(platform::errorFromErrno(errno));
        CloseOsHandle(mapping);
        lprintf5("OSHdr.%s(): OpenFileMapping(%s): RetCode (%d)\n", "GetSharedMemory", name != nullptr ? name : "",
                 error);
        return -1;
    }
    // fileHandle and path stay as they were, so in an info cleared beforehand FreeSharedMemory has
    // no file to delete.
    info->mappingHandle = mapping;
    return 0;
}

extern "C" void* LockSharedMemory(SharedMemoryInfo* info)
{
    OsObject* mapping = info->mappingHandle;
    if (mapping == nullptr || mapping == OS_INVALID_HANDLE)
        return nullptr;
    // Maps the whole object for reading and writing. MAP_SHARED makes changes visible to the other
    // processes that map it.
    void* view = mmap(nullptr, mapping->size, PROT_READ | PROT_WRITE, MAP_SHARED, mapping->fd, 0);
    // mmap reports failure with MAP_FAILED, which is not null, so it is translated for the caller.
    if (view == MAP_FAILED)
        return nullptr;
    // info remembers one view, the latest, so each lock belongs with an unlock before the next.
    info->view = view;
    return view;
}

extern "C" int UnlockSharedMemory(SharedMemoryInfo* info)
{
    OsObject* mapping = info->mappingHandle;
    if (mapping == nullptr || mapping == OS_INVALID_HANDLE || info->view == nullptr)
        return -1;
    if (munmap(info->view, mapping->size) != 0) {
        lprintf5("OSHdr.%s(): cannot UnmapViewOfFile(), rc %d\n", "UnlockSharedMemory",
                 static_cast<int>(platform::errorFromErrno(errno)));
        // The view stays recorded, as it is still mapped.
        return -1;
    }
    info->view = nullptr;
    return 0;
}

extern "C" void FreeSharedMemory(SharedMemoryInfo* info)
{
    // Comes first because the size is read from the mapping handle, which CloseOsHandle deletes.
    if (info->view != nullptr && info->mappingHandle != nullptr && info->mappingHandle != OS_INVALID_HANDLE)
        munmap(info->view, info->mappingHandle->size);
    CloseOsHandle(info->mappingHandle);
    // May be OS_INVALID_HANDLE after a failed MakeSharedMemory, which CloseOsHandle ignores.
    CloseOsHandle(info->fileHandle);
    if (info->path[0] != '\0')
        unlink(info->path);
    // Clears the dead handles and the path, so that a second call finds nothing to release.
    InitSharedMemory(info);
}
