#pragma once
// The pad driver's one way of reading a setting: by key, from the section of
// a configuration text held in memory, then from registry keys under
// HKEY_LOCAL_MACHINE in list order, then from the section of "Tablet.ini"
// (found by the configuration-file search). The first source that has the
// key wins; a text or file without the section contributes nothing.
//
// An instance has no lock: it belongs to one owner. Its two readers are its
// own; copies build their own from the copied text, section and paths.
#include <cstdint>
#include <string>
#include <vector>

struct ConfigData;

class PadConfiguration {
public:
    // No text, section or paths, and no readers: every lookup fails.
    PadConfiguration();
    // Each argument may be null (left empty); a path becomes the only entry
    // of the path list.
    PadConfiguration(const char* memoryText, const char* section, const char* registryPath);
    PadConfiguration(const PadConfiguration& other);
    PadConfiguration& operator=(const PadConfiguration& other);
    ~PadConfiguration();

    // Same texts, sections and path lists (the readers are not compared).
    bool operator==(const PadConfiguration& other) const;
    bool operator!=(const PadConfiguration& other) const { return !(*this == other); }

    // 0 with the value (integers are expressions in the texts; a 32-bit
    // value, big-endian or not, or a number text in the registry), or -1
    // with the out value untouched.
    int getValue(const char* key, uint32_t& value);
    int getValue(const char* key, std::string& value);

    // Selects the section in both readers; failures are only logged.
    void setSection(const char* name);
    // Appends "key = value" to the memory text and reloads it: 0, or the
    // reader's error code.
    int setValue(const char* key, const char* value);
    int setValue(const char* key, uint32_t value);

    void setRegistryKeys(const std::vector<std::string>& paths);
    void setRegistryKeys(const char* path);

    const std::string& getMemoryText() const { return mMemoryText; }

private:
    void init();
    void closeReaders();

    std::string mMemoryText;
    std::string mSection;
    std::vector<std::string> mRegistryKeys;
    ConfigData* mFileReader;
    ConfigData* mMemoryReader;
};
