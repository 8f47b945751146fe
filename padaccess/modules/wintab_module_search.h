#pragma once
// Finding a Wintab-style driver module: below the common-files folder that
// the registry names, then by the loader's normal search.
#include <string>
#include <vector>

#include "platform/registry/registry_store.h"

namespace harvox::padaccess {

// The folders below the common-files folders that the registry names:
// "<CommonFilesDir>/QUORVEL/Shared/", then the same for "CommonFilesDir
// (x86)"; a value that cannot be read is left out.
std::vector<std::string> commonFilesModuleFolders();

// Loads the module: "<CommonFilesDir>/QUORVEL/Shared/<name>", then the same
// below "CommonFilesDir (x86)", then the bare name. Null when none loads;
// *error gets the last loader error number.
void* LoadWintabModule(const std::string& name, unsigned long* error);

// A string (or expanded expandable-string) value of root\path; false, logged,
// when it cannot be read, is no string, or does not fit size bytes.
bool ReadRegistryKeyString(HxRegKey root, const char* rootName, const char* path, const char* valueName,
                           size_t size, std::string* out);

// True when name equals one of the names, without regard to case, each with
// or without ".dll".
bool isModuleNamed(const std::string& name, std::initializer_list<const char*> names);

}  // namespace harvox::padaccess
