#pragma once
// The in-memory form of one root of the registry store and its text form in
// the store file. Used only inside the platform library (registry_store.cpp).
//
// File form, one line per item, fields separated by tabs:
//   harvox3-registry 2
//   key   <path>                       (path components joined by '\')
//   value <name> <type> <hex data>     (belongs to the key line above it)
//   end   <checksum of all the lines above>
// Names are UTF-8; bytes below 0x21, 0x7F, '%' and '\' are written as %XX,
// so no name can split a field or a path. The data are the value's bytes as
// stored (strings as UTF-16LE), in hexadecimal.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace harvox::platform {

struct RegistryValueItem {
    std::string name;  // as first written
    uint32_t type = 0;
    std::string data;
};

struct RegistryKeyNode {
    std::string name;  // as first created
    // Sub-keys by folded name: enumeration is in case-insensitive order.
    std::map<std::string, std::unique_ptr<RegistryKeyNode>> subKeys;
    // Values in the order they were first set.
    std::vector<RegistryValueItem> values;

    RegistryKeyNode* findSubKey(const std::string& name) const;
    RegistryValueItem* findValue(const std::string& name);
};

// The comparison form of a key or value name: lower case (Unicode simple
// case mapping). False for text that is not UTF-8.
bool foldRegistryName(const std::string& name, std::string* folded);

// Splits "A\B\C" into its components; false for an empty component (a
// leading, trailing or doubled backslash) or a component longer than 255
// characters or not UTF-8. An empty path gives no components.
bool splitRegistryPath(const std::string& path, std::vector<std::string>* components);

// Parses a store file; false when the text is not a whole store file: one
// of the current version must end with its end line and checksum, one of
// version 1 (written before there was an end line) is read without.
bool parseRegistryText(const std::string& text, RegistryKeyNode* root);

// The current version of the store file, end line included.
std::string formatRegistryText(const RegistryKeyNode& root);

}  // namespace harvox::platform
