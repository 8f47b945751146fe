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

}  // namespace harvox::platform
