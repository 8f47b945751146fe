#pragma once
// Where the registry store keeps its files: the folder named by
// HARVOX_REGISTRY_DIR (default /var/lib/harvox3/registry) and one file per
// root in it. Files that belong to a root and lie beside its file (a root's
// lock, the pad driver's secret) share the root file's stem.
#include <string>

namespace harvox::platform {

std::string registryStoreFolder();

// "<folder>/HKLM", "<folder>/HKCR", "<folder>/HKU", "<folder>/HKCC", and
// "<folder>/HKCU-<effective uid>" for the current user (and any other
// number); the root's file is the stem with ".reg".
std::string registryRootStem(int root);

// The folder of a file of the store (O_PATH) and the file's name in it,
// walked by descriptor (checked_file.h): a process running as root takes
// only a folder of root's that nobody else may write (not even a sticky
// one), below folders that nobody else may change, and follows no link that
// another user may have made; a link at the file's own name is left for
// the opening to refuse. -1 with errno (EACCES for a folder refused).
int openRegistryFolderOf(const std::string& path, std::string* name);

}  // namespace harvox::platform
