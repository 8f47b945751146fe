#pragma once
// Registry access of the pad utilities over the registry store
// (platform/registry/registry_store.h): a root is a predefined key
// (hx_reg_root(HX_REG_LOCAL_MACHINE)...) or an open key. Every function
// opens the key for the one operation and closes it again; failures are
// logged ("PadUtils." lines: readers at level 5, writers and deleters at
// level 3) and reported by the result.
#include <string>

#include "platform/registry/registry_store.h"

// "HKCR", "HKCU", "HKLM", "HKU", "HKCC", or "??" for any other key.
const char* rootKeyName(HxRegKey root);

// A text value (types 1 and 2; 2 expanded) of less than 4096 bytes, copied
// with its terminator when shorter than size bytes; the buffer, or null.
char* ReadRegistryKeyString(HxRegKey root, const char* path, const char* name, char* buffer, int size);
// The same into a string: 0, or -1.
int ReadRegistryString(HxRegKey root, const char* path, const char* name, std::string& text);
// The wide form: texts of less than 4096 UTF-16 units.
int ReadRegistryString(HxRegKey root, const char16_t* path, const char16_t* name, std::u16string& text);
// A text value of any length in a tracked block (MallocMemBlock) that the
// caller frees with _FreeMem; *length counts its bytes with the terminator.
// The text, or null.
char* ReadRegistryKeyString1(HxRegKey root, const char* path, const char* name, char** text, int* length);
// A 32-bit value (type 4, or 5 in reverse byte order) or a text value that
// holds a number (parseNumber): 0 with *value, or -1.
int ReadRegistryKeyInt(HxRegKey root, const char* path, const char* name, int* value);
int ReadRegistryInt(HxRegKey root, const char16_t* path, const char16_t* name, int* value);

// Write a 32-bit value (type 4) or a text value (type 1), creating the key
// when it is missing: 1, or -1.
int WriteRegistryKeyInt(HxRegKey root, const char* path, const char* name, int value);
int WriteRegistryKeyString(HxRegKey root, const char* path, const char* name, const char* text);
int WriteRegistryKeyString(HxRegKey root, const char16_t* path, const char16_t* name, const char16_t* text);

// 0, or -1.
int DeleteRegistryValue(HxRegKey root, const char* path, const char* name);
// Deletes the key with everything below it; goes on after failures and
// gives -1 when any step failed.
int DeleteRegistryKey(HxRegKey root, const char* path);
