/*
 * Keeps a registry as one text file per root and offers it through C functions. A key handle holds
 * just a root, a path and access rights; no tree is cached, so each operation parses the root's
 * file anew, and a handle can outlive its key and then gives HX_ERROR_KEY_DELETED. Readers take no
 * lock, since a writer replaces the file whole by renaming. Changes run through changeRoot, which
 * locks, reads, lets a callback edit the tree in memory, and writes it back if the callback set
 * its changed flag.
 */
#include "platform/registry/registry_store.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/error_numbers.h"
#include "platform/files/checked_file.h"
#include "platform/files/folder.h"
#include "platform/registry/registry_files.h"
#include "platform/registry/registry_tree.h"
#include "platform/files/trusted_file.h"

// What a handle points to. It names a key by its path and holds no pointer into a tree, because
// trees live only for the length of one call.
struct HxRegistryKey {
    int root;
    std::vector<std::string> path;  // below the root, names as stored
    // Fixed when the key is opened; set, delete and the making of subkeys test it for the write
    // right.
    unsigned access;
    // True for the entries of gRoots, which are static and must not be deleted on close.
    bool predefined;
};

namespace {

using harvox::platform::RegistryKeyNode;
using harvox::platform::RegistryValueItem;

// Indexed directly by root number in hx_reg_root, so the order of the entries must follow the
// HX_REG_ constants.
HxRegistryKey gRoots[] = {
    {HX_REG_LOCAL_MACHINE, {}, HX_REG_ACCESS_ALL, true},
    {HX_REG_CURRENT_USER, {}, HX_REG_ACCESS_ALL, true},
    {HX_REG_CLASSES_ROOT, {}, HX_REG_ACCESS_ALL, true},
    {HX_REG_USERS, {}, HX_REG_ACCESS_ALL, true},
    {HX_REG_CURRENT_CONFIG, {}, HX_REG_ACCESS_ALL, true},
};

std::string storeFolder()
{
    return harvox::platform::registryStoreFolder();
}

std::string rootFile(int root)
{
    return harvox::platform::registryRootStem(root) + ".reg";
}

long errorOf(int errnoValue)
{
    // Only a refusal counts as access denied; a full disk, for one, is an I/O failure.
    return (errnoValue == EACCES || errnoValue == EPERM || errnoValue == EROFS) ? HX_ERROR_ACCESS_DENIED
                                                                              : HX_ERROR_REGISTRY_IO_FAILED;
}

// What a root's file must be: for a root process, root's own, and nobody
// else may write it.
harvox::platform::FileCheck rootFileCheck()
{
    harvox::platform::FileCheck check;
    check.trustedOwner = harvox::platform::runningAsRoot();
    return check;
}

// A file or folder that is refused: a link, another kind of file, one that
// others control.
long refusedOrError(int errnoValue)
{
    return errnoValue == ELOOP || errnoValue == ENODEV || errnoValue == EISDIR ? HX_ERROR_ACCESS_DENIED
                                                                                : errorOf(errnoValue);
}

// Reads the root's file of that name in the open store folder; a missing
// file is an empty root.
long readRootAt(int folder, const std::string& name, RegistryKeyNode* tree)
{
    const int fd = harvox::platform::openCheckedAt(folder, name, O_RDONLY, rootFileCheck());
    if (fd < 0) {
        return errno == ENOENT ? static_cast<long>(HX_ERROR_SUCCESS) : refusedOrError(errno);
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<size_t>(got));
        } else if (got == 0) {
            // End of file. An interrupted read matches no branch and is tried again.
            break;
        } else if (errno != EINTR) {
            // close may change errno before it is translated.
            const int saved = errno;
            close(fd);
            return errorOf(saved);
        }
    }
    close(fd);
    // Even an empty file was written by someone: the store never leaves one.
    return harvox::platform::parseRegistryText(text, tree) ? HX_ERROR_SUCCESS : HX_ERROR_REGISTRY_CORRUPT;
}

// Reads one root's file; a missing file (or folder) is an empty root.
long readRoot(int root, RegistryKeyNode* tree)
{
    std::string name;
    const harvox::platform::Descriptor folder(harvox::platform::openRegistryFolderOf(rootFile(root), &name));
    if (!folder.valid()) {
        return errno == ENOENT ? static_cast<long>(HX_ERROR_SUCCESS) : refusedOrError(errno);
    }
    return readRootAt(folder.get(), name, tree);
}

// Write permission as this process has it; a folder or file that does not
// exist yet is made when the first change is written.
long checkWritable(int root)
{
    for (const std::string& path : {storeFolder(), rootFile(root)}) {
        // AT_EACCESS tests the effective ids, the ones that opening a file goes by; a plain access
        // check uses the real ids.
        if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) {
            return errorOf(errno);
        }
    }
    return HX_ERROR_SUCCESS;
}

// Replaces the root's file at once: a new file beside it, renamed over it.
long writeRoot(int root, int folder, const std::string& name, const RegistryKeyNode& tree)
{
    harvox::platform::NewFile file;
    file.content = harvox::platform::formatRegistryText(tree);
    // The current user's root is readable by its owner alone, the others by everybody.
    file.mode = root == HX_REG_CURRENT_USER ? 0600 : 0644;
    // The result is itself an errno value, 0 for success, so errno is not consulted.
    const int error = harvox::platform::placeNewFile(folder, name, file, true);
    return error == 0 ? static_cast<long>(HX_ERROR_SUCCESS) : errorOf(error);
}

// Runs change(tree, changed) on the current content of the root under the
// root's lock and writes the result when changed was set.
template <typename Change>
long changeRoot(int root, Change change)
{
    // Checked before makeFolders, so a process without permission changes nothing on disk.
    long error = checkWritable(root);
    if (error == HX_ERROR_SUCCESS) {
        const int failure = harvox::platform::makeFolders(storeFolder(), 0755);
        error = failure == 0 ? static_cast<long>(HX_ERROR_SUCCESS) : errorOf(failure);
    }
    if (error != HX_ERROR_SUCCESS) {
        return error;
    }
    // The folder is trusted before anything is made in it, and a link
    // planted at the lock's name is never followed.
    std::string name;
    const harvox::platform::Descriptor folder(harvox::platform::openRegistryFolderOf(rootFile(root), &name));
    if (!folder.valid()) {
        return refusedOrError(errno);
    }
    // The lock is a file of its own, such as "HKLM.reg.lock". The root's file is replaced by each
    // write, so a lock on it would stay with the old file while the next process locked the new
    // one.
    const int lock = harvox::platform::openCheckedAt(folder.get(), name + ".lock", O_RDWR, rootFileCheck(), 0644);
    if (lock < 0) {
        return refusedOrError(errno);
    }
    while (flock(lock, LOCK_EX) != 0) {
        if (errno != EINTR) {
            const int saved = errno;
            close(lock);
            return errorOf(saved);
        }
    }
    RegistryKeyNode tree;
    // Read only once the lock is held; a tree read earlier could lack another process's change,
    // and writing it back would undo that change.
    error = readRootAt(folder.get(), name, &tree);
    bool changed = false;
    if (error == HX_ERROR_SUCCESS) {
        error = change(tree, changed);
    }
    // After an error the edited tree is dropped, so a change that stopped halfway never reaches
    // the file. Creating a key that already exists leaves changed false and writes nothing.
    if (error == HX_ERROR_SUCCESS && changed) {
        error = writeRoot(root, folder.get(), name, tree);
    }
    // Closing gives up the lock, so it has to come after the write.
    close(lock);
    return error;
}

// Follows path down from tree; an empty path gives tree itself, a missing component gives null.
// The result points into the tree and is valid only as long as the tree is.
RegistryKeyNode* resolve(RegistryKeyNode* tree, const std::vector<std::string>& path)
{
    RegistryKeyNode* node = tree;
    for (size_t i = 0; node != nullptr && i < path.size(); ++i) {
        node = node->findSubKey(path[i]);
    }
    return node;
}

// Reads the root of the key and finds the key in it.
long readKey(HxRegKey key, RegistryKeyNode* tree, RegistryKeyNode** node)
{
    if (key == nullptr) {
        return HX_ERROR_INVALID_HANDLE;
    }
    // The caller supplies the tree because *node will point into it.
    const long error = readRoot(key->root, tree);
    if (error != HX_ERROR_SUCCESS) {
        return error;
    }
    *node = resolve(tree, key->path);
    return *node == nullptr ? HX_ERROR_KEY_DELETED : HX_ERROR_SUCCESS;
}

// Hands out value data by the size protocol. A null out asks for the length only. A 10-byte value
// with *size 4 sets *size to 10, leaves out untouched and gives HX_ERROR_MORE_DATA.
long copyData(const std::string& data, void* out, uint32_t* size)
{
    if (size == nullptr) {
        return out == nullptr ? HX_ERROR_SUCCESS : HX_ERROR_INVALID_PARAMETER;
    }
    const uint32_t needed = static_cast<uint32_t>(data.size());
    if (out != nullptr && *size < needed) {
        *size = needed;
        return HX_ERROR_MORE_DATA;
    }
    if (out != nullptr && needed > 0) {
        std::memcpy(out, data.data(), needed);
    }
    *size = needed;
    return HX_ERROR_SUCCESS;
}

// Counts differently on the way in and out: *size is the room with the zero byte, then the length
// without it. "Run" needs 4 and reports 3. When the room is too small *size stays as it was,
// unlike in copyData.
long copyName(const std::string& name, char* out, uint32_t* size)
{
    if (out == nullptr || size == nullptr) {
        return HX_ERROR_INVALID_PARAMETER;
    }
    if (*size < name.size() + 1) {
        return HX_ERROR_MORE_DATA;
    }
    std::memcpy(out, name.c_str(), name.size() + 1);
    *size = static_cast<uint32_t>(name.size());
    return HX_ERROR_SUCCESS;
}

// Opens or creates parent\subKey; shared by hx_reg_open_key and
// hx_reg_create_key.
long openOrCreate(HxRegKey parent, const char* subKey, unsigned access, HxRegKey* result, int* created,
                  bool create)
{
    std::vector<std::string> components;
    if (parent == nullptr) {
        return HX_ERROR_INVALID_HANDLE;
    }
    // Access bits outside HX_REG_ACCESS_ALL are refused. A null subKey counts as an empty path.
    if (result == nullptr || (access & ~HX_REG_ACCESS_ALL) != 0 ||
        !harvox::platform::splitRegistryPath(subKey == nullptr ? "" : subKey, &components)) {
        return HX_ERROR_INVALID_PARAMETER;
    }
    if ((access & HX_REG_ACCESS_WRITE) != 0) {
        // Asking for write access fails here at once if the files cannot be written, not at the
        // first change.
        const long error = checkWritable(parent->root);
        if (error != HX_ERROR_SUCCESS) {
            return error;
        }
    }
    // Starts with the parent's path, and walk appends to it, so walk may run only once per call.
    std::vector<std::string> path = parent->path;
    bool isNew = false;
    // Shared by both modes: under the lock on the tree that will be written, or on a private copy
    // when only opening.
    const auto walk = [&](RegistryKeyNode& tree, bool& changed) -> long {
        RegistryKeyNode* node = resolve(&tree, parent->path);
        if (node == nullptr) {
            return HX_ERROR_KEY_DELETED;
        }
        for (const std::string& component : components) {
            RegistryKeyNode* child = node->findSubKey(component);
            if (child == nullptr && !create) {
                return HX_ERROR_FILE_NOT_FOUND;
            }
            if (child == nullptr) {
                // The parent's write right matters only when something has to be made; existing
                // keys can be reached through hx_reg_create_key without it.
                if ((parent->access & HX_REG_ACCESS_WRITE) == 0) {
                    return HX_ERROR_ACCESS_DENIED;
                }
                std::string folded;
                harvox::platform::foldRegistryName(component, &folded);
                auto made = std::make_unique<RegistryKeyNode>();
                // The node keeps the spelling given, while the map is keyed by the folded name.
                made->name = component;
                child = made.get();
                node->subKeys[folded] = std::move(made);
                changed = true;
                isNew = true;
            } else {
                // Reset at each step, so the last component decides. For "A\B" with only "A"
                // present, "A" gives false and "B" true, and *created becomes 1.
                isNew = false;
            }
            // Takes the stored spelling, not the caller's, into the handle's path.
            path.push_back(child->name);
            node = child;
        }
        return HX_ERROR_SUCCESS;
    };
    long error = HX_ERROR_SUCCESS;
    if (create) {
        error = changeRoot(parent->root, walk);
    } else {
        // Opening changes nothing, so it needs no lock and the tree is thrown away after the walk.
        RegistryKeyNode tree;
        bool unused = false;
        error = readRoot(parent->root, &tree);
        if (error == HX_ERROR_SUCCESS) {
            error = walk(tree, unused);
        }
    }
    // On failure *result is left untouched. On success it gets a new handle, which
    // hx_reg_close_key frees.
    if (error != HX_ERROR_SUCCESS) {
        return error;
    }
    *result = new HxRegistryKey{parent->root, path, access, false};
    if (created != nullptr) {
        *created = isNew ? 1 : 0;
    }
    return HX_ERROR_SUCCESS;
}

// Runs change(key node, changed) under the lock of the key's root.
template <typename Change>
long changeKey(HxRegKey key, Change change)
{
    // Callers must have ruled out a null key. The path is resolved again under the lock because
    // the key may have been deleted since it was opened.
    return changeRoot(key->root, [&](RegistryKeyNode& tree, bool& changed) -> long {
        RegistryKeyNode* node = resolve(&tree, key->path);
        return node == nullptr ? static_cast<long>(HX_ERROR_KEY_DELETED) : change(*node, changed);
    });
}

}  // namespace

extern "C" {

// Gives a shared static handle, or null for an unknown root; closing it has no effect.
HxRegKey hx_reg_root(int root)
{
    return (root >= HX_REG_LOCAL_MACHINE && root <= HX_REG_CURRENT_CONFIG) ? &gRoots[root] : nullptr;
}

long hx_reg_open_key(HxRegKey parent, const char* subKey, unsigned access, HxRegKey* result)
{
    return openOrCreate(parent, subKey, access, result, nullptr, false);
}

long hx_reg_create_key(HxRegKey parent, const char* subKey, unsigned access, HxRegKey* result, int* created)
{
    // Cleared first, so a failed call reports nothing created.
    if (created != nullptr) {
        *created = 0;
    }
    // Opening accepts a null subKey but creating does not. A null parent is passed on so that it
    // gives the invalid handle error.
    if (parent != nullptr && subKey == nullptr) {
        return HX_ERROR_INVALID_PARAMETER;
    }
    return openOrCreate(parent, subKey, access, result, created, true);
}

long hx_reg_close_key(HxRegKey key)
{
    if (key == nullptr) {
        return HX_ERROR_INVALID_HANDLE;
    }
    if (!key->predefined) {
        delete key;
    }
    return HX_ERROR_SUCCESS;
}

long hx_reg_query_value(HxRegKey key, const char* name, uint32_t* type, void* data, uint32_t* size)
{
    RegistryKeyNode tree;
    RegistryKeyNode* node = nullptr;
    const long error = readKey(key, &tree, &node);
    if (error != HX_ERROR_SUCCESS) {
        return error;
    }
    // A null name means the value with the empty name.
    const RegistryValueItem* value = node->findValue(name == nullptr ? "" : name);
    if (value == nullptr) {
        return HX_ERROR_FILE_NOT_FOUND;
    }
    // Set before the copy, so the caller learns the type even when the buffer is too small.
    if (type != nullptr) {
        *type = value->type;
    }
    return copyData(value->data, data, size);
}

long hx_reg_set_value(HxRegKey key, const char* name, uint32_t type, const void* data, uint32_t size)
{
    std::string folded;
    const std::string valueName = name == nullptr ? "" : name;
    if (key == nullptr) {
        return HX_ERROR_INVALID_HANDLE;
    }
    // folded is not used further; the call serves to reject a name that cannot be folded before
    // any file is touched.
    if ((data == nullptr && size > 0) || !harvox::platform::foldRegistryName(valueName, &folded)) {
        return HX_ERROR_INVALID_PARAMETER;
    }
    if ((key->access & HX_REG_ACCESS_WRITE) == 0) {
        return HX_ERROR_ACCESS_DENIED;
    }
    const std::string bytes(static_cast<const char*>(data), size);
    return changeKey(key, [&](RegistryKeyNode& node, bool& changed) -> long {
        RegistryValueItem* value = node.findValue(valueName);
        if (value == nullptr) {
            node.values.push_back(RegistryValueItem{valueName, type, bytes});
        } else {
            // An existing value keeps its stored name and its place in the list, and takes the new
            // type and bytes.
            value->type = type;
            value->data = bytes;
        }
        // Without this changeRoot would drop the edit.
        changed = true;
        return HX_ERROR_SUCCESS;
    });
}

long hx_reg_delete_value(HxRegKey key, const char* name)
{
    if (key == nullptr) {
        return HX_ERROR_INVALID_HANDLE;
    }
    if ((key->access & HX_REG_ACCESS_WRITE) == 0) {
        return HX_ERROR_ACCESS_DENIED;
    }
    const std::string valueName = name == nullptr ? "" : name;
    return changeKey(key, [&](RegistryKeyNode& node, bool& changed) -> long {
        const RegistryValueItem* value = node.findValue(valueName);
        if (value == nullptr) {
            return HX_ERROR_FILE_NOT_FOUND;
        }
        // value points into the vector's own storage, so the difference is its index. It is
        // dangling after the erase.
        node.values.erase(node.values.begin() + (value - node.values.data()));
        changed = true;
        return HX_ERROR_SUCCESS;
    });
}

long hx_reg_delete_key(HxRegKey key, const char* subKey)
{
    std::vector<std::string> components;
    if (key == nullptr) {
        return HX_ERROR_INVALID_HANDLE;
    }
    // An empty path is refused, so a key cannot be deleted through its own handle.
    if (subKey == nullptr || !harvox::platform::splitRegistryPath(subKey, &components) || components.empty()) {
        return HX_ERROR_INVALID_PARAMETER;
    }
    return changeKey(key, [&](RegistryKeyNode& node, bool& changed) -> long {
        // All components but the last lead to the parent: for "A\B\C" it is "A\B", and for a
        // single "A" it is the key itself.
        RegistryKeyNode* parent = resolve(&node, {components.begin(), components.end() - 1});
        RegistryKeyNode* victim = parent == nullptr ? nullptr : parent->findSubKey(components.back());
        if (victim == nullptr) {
            return HX_ERROR_FILE_NOT_FOUND;
        }
        // Keys go from the leaves upward; values do not stand in the way and vanish with their
        // key.
        if (!victim->subKeys.empty()) {
            return HX_ERROR_ACCESS_DENIED;
        }
        std::string folded;
        harvox::platform::foldRegistryName(components.back(), &folded);
        // Destroys the node, so victim must not be used after this.
        parent->subKeys.erase(folded);
        changed = true;
        return HX_ERROR_SUCCESS;
    });
}

// The index counts within the file as it is at this call. If key 0 is deleted between calls, the
// old key 1 becomes 0, so a caller that deletes as it goes should keep asking for index 0.
long hx_reg_enum_key(HxRegKey key, uint32_t index, char* name, uint32_t* nameSize)
{
    RegistryKeyNode tree;
    RegistryKeyNode* node = nullptr;
    const long error = readKey(key, &tree, &node);
    if (error != HX_ERROR_SUCCESS) {
        return error;
    }
    if (index >= node->subKeys.size()) {
        return HX_ERROR_NO_MORE_ITEMS;
    }
    auto entry = node->subKeys.begin();
    std::advance(entry, index);
    // The name comes from the node, as the map's own key is the folded form.
    return copyName(entry->second->name, name, nameSize);
}

long hx_reg_enum_value(HxRegKey key, uint32_t index, char* name, uint32_t* nameSize, uint32_t* type,
                       void* data, uint32_t* dataSize)
{
    RegistryKeyNode tree;
    RegistryKeyNode* node = nullptr;
    long error = readKey(key, &tree, &node);
    if (error != HX_ERROR_SUCCESS) {
        return error;
    }
    if (index >= node->values.size()) {
        return HX_ERROR_NO_MORE_ITEMS;
    }
    const RegistryValueItem& value = node->values[index];
    // Copied before the data, so a name buffer that is too small leaves type and data untouched.
    error = copyName(value.name, name, nameSize);
    if (error != HX_ERROR_SUCCESS) {
        return error;
    }
    if (type != nullptr) {
        *type = value.type;
    }
    // If the data does not fit, *nameSize already holds the bare length. For "Run" that is 3, and
    // a repeat needs at least 4, so the caller must set it again.
    return copyData(value.data, data, dataSize);
}

}  // extern "C"
