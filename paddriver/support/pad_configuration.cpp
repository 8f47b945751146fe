/*
 * Answers a lookup by trying a private reader over the memory text, then each registry path, then
 * a private reader over Tablet.ini, and leaves the caller's value alone until one of them
 * succeeds. init() builds the readers from mMemoryText and mSection, so those must be set first; a
 * source that cannot be loaded is left as a null reader, which getValue() passes over. The
 * registry has no reader and is queried again on each lookup that gets that far, while a change to
 * the text goes through setValue(), which rebuilds the memory reader.
 */
#include "paddriver/support/pad_configuration.h"

#include <cstdio>

#include "paddriver/support/pad_registry.h"
#include "utility/config/kvconfig.h"
#include "utility/lprintf.h"
#include "utility/oshdr.h"

namespace {

const char kInit[] = "PadConfiguration::init";
const char kGetValue[] = "PadConfiguration::getValue";
const char kSetValue[] = "PadConfiguration::setValue";
const char kSetSection[] = "PadConfiguration::setSection";
const char kConfigurationFile[] = "Tablet.ini";

HxRegKey machine()
{
    return hx_reg_root(HX_REG_LOCAL_MACHINE);
}

}  // namespace

// Does not call init(), so Tablet.ini is not opened even when it exists; both readers stay null
// until an assignment or setValue() builds one.
PadConfiguration::PadConfiguration() : mFileReader(nullptr), mMemoryReader(nullptr) {}

// The readers must be null before init() runs, since it opens the file only while mFileReader is
// null. A null registryPath adds no entry, whereas setRegistryKeys(nullptr) stores one empty
// entry, so operator== tells the two apart.
PadConfiguration::PadConfiguration(const char* memoryText, const char* section, const char* registryPath)
    : mMemoryText(memoryText != nullptr ? memoryText : ""),
      mSection(section != nullptr ? section : ""),
      mFileReader(nullptr),
      mMemoryReader(nullptr)
{
    if (registryPath != nullptr)
        mRegistryKeys.emplace_back(registryPath);
    init();
}

PadConfiguration::PadConfiguration(const PadConfiguration& other)
    : mMemoryText(other.mMemoryText),
      mSection(other.mSection),
      mRegistryKeys(other.mRegistryKeys),
      mFileReader(nullptr),
      mMemoryReader(nullptr)
{
    init();
}

PadConfiguration& PadConfiguration::operator=(const PadConfiguration& other)
{
    if (this != &other) {
        // init() reuses an open file reader and selects nothing for an empty section, so a reader
        // kept here could stay on the old section.
        closeReaders();
        mMemoryText = other.mMemoryText;
        mSection = other.mSection;
        mRegistryKeys = other.mRegistryKeys;
        init();
    }
    return *this;
}

PadConfiguration::~PadConfiguration()
{
    closeReaders();
}

bool PadConfiguration::operator==(const PadConfiguration& other) const
{
    // Compares the text byte for byte and the paths in order, so two objects that would answer
    // alike can still differ, for example by one trailing newline.
    return mMemoryText == other.mMemoryText && mRegistryKeys == other.mRegistryKeys && mSection == other.mSection;
}

void PadConfiguration::closeReaders()
{
    cfg_free(&mMemoryReader);
    cfg_free(&mFileReader);
}

void PadConfiguration::init()
{
    cfg_free(&mMemoryReader);
    if (mMemoryText.empty()) {
        lprintf3("%s(): empty MemoryCfg\n", kInit);
    } else if (cfg_initstr(&mMemoryReader, mMemoryText.c_str()) != 0) {
        lprintf3("%s(): cannot create MemoryCfg (%s)\n", kInit, mMemoryText.c_str());
    } else if (!mSection.empty() && cfg_setsection(mMemoryReader, mSection.c_str()) != 0) {
        lprintf3("%s(): cannot load MemoryCfg section [%s]\n", kInit, mSection.c_str());
        lprintf3("%s(): MemoryCfg: cannot find section [%s]\n", kInit, mSection.c_str());
        // Keys of other sections must not answer for this one, so the reader is dropped and
        // getValue() goes on to the registry.
        cfg_free(&mMemoryReader);
    }
    // When cfg_init() succeeds this condition is false and control passes to the second branch,
    // which selects the section in the reader just opened. An empty section skips the selection
    // and keeps the reader.
    if (mFileReader == nullptr && cfg_init(&mFileReader, kConfigurationFile) != 0) {
        cfg_free(&mFileReader);
    } else if (mFileReader != nullptr && !mSection.empty() && cfg_setsection(mFileReader, mSection.c_str()) != 0) {
        lprintf3("%s(): cannot load Tablet.ini [%s]\n", kInit, mSection.c_str());
        cfg_free(&mFileReader);
    }
}

int PadConfiguration::getValue(const char* key, uint32_t& value)
{
    // Each source writes here first; value is assigned only after a zero return code, which keeps
    // it untouched on failure.
    int number = 0;
    if (mMemoryReader == nullptr) {
        lprintf5("%s(%s): pCfgMem = 0\n", kGetValue, key);
    } else {
        const int rc = getint(mMemoryReader, key, &number);
        if (rc == 0) {
            lprintf5("%s(%s): CfgMem returns OK (%d)\n", kGetValue, key, number);
            // The cast keeps the 32 bits, so a stored -1 comes back as 4294967295.
            value = static_cast<uint32_t>(number);
            return 0;
        }
        lprintf5("%s(%s): CfgMem returns rc %d\n", kGetValue, key, rc);
    }
    for (const std::string& path : mRegistryKeys) {
        if (path.empty())
            continue;
        const int rc = ReadRegistryKeyInt(machine(), path.c_str(), key, &number);
        if (rc == 0) {
            lprintf5("%s(%s): Registry(HKLM\\%s) returns OK (%d)\n", kGetValue, key, path.c_str(), number);
            value = static_cast<uint32_t>(number);
            return 0;
        }
        lprintf5("%s(%s): Registry(HKLM\\%s) returns rc %d\n", kGetValue, key, path.c_str(), rc);
    }
    if (mFileReader == nullptr) {
        lprintf5("%s(%s): pCfgFile = 0\n", kGetValue, key);
        return -1;
    }
    const int rc = getint(mFileReader, key, &number);
    if (rc != 0) {
        lprintf5("%s(%s): CfgFile returns rc %d\n", kGetValue, key, rc);
        return -1;
    }
    lprintf5("%s(%s): CfgFile returns OK (%d)\n", kGetValue, key, number);
    value = static_cast<uint32_t>(number);
    return 0;
}

int PadConfiguration::getValue(const char* key, std::string& value)
{
    char* text = nullptr;
    unsigned length = 0;
    if (mMemoryReader == nullptr) {
        lprintf5("%s(%s): pCfgMem = 0\n", kGetValue, key);
    } else {
        const int rc = getlongstr(mMemoryReader, key, &text, &length);
        if (rc == 0) {
            lprintf5("%s(%s): CfgMem returns OK (%s)\n", kGetValue, key, text);
            // The text is copied by its returned length, and before cfg_freestr() releases the
            // buffer that the log line above also reads.
            value.assign(text, length);
            cfg_freestr(text);
            return 0;
        }
        lprintf5("%s(%s): CfgMem returns rc %d\n", kGetValue, key, rc);
    }
    for (const std::string& path : mRegistryKeys) {
        if (path.empty())
            continue;
        char* registryText = nullptr;
        int registryLength = 0;
        // Success is a non-null pointer here instead of a zero code, so the failure line below
        // logs a fixed -1.
        if (ReadRegistryKeyString1(machine(), path.c_str(), key, &registryText, &registryLength) != nullptr) {
            lprintf5("%s(%s): Registry(HKLM\\%s) returns OK (%s)\n", kGetValue, key, path.c_str(), registryText);
            value = registryText;
            // Registry strings are released with _FreeMem() and reader strings with cfg_freestr();
            // the pairs must be kept.
            _FreeMem(&registryText);
            return 0;
        }
        lprintf5("%s(%s): Registry(HKLM\\%s) returns rc %d\n", kGetValue, key, path.c_str(), -1);
    }
    if (mFileReader == nullptr) {
        lprintf5("%s(%s): pCfgFile = 0\n", kGetValue, key);
        return -1;
    }
    const int rc = getlongstr(mFileReader, key, &text, &length);
    if (rc != 0) {
        lprintf5("%s(%s): CfgFile returns rc %d\n", kGetValue, key, rc);
        return -1;
    }
    lprintf5("%s(%s): CfgFile returns OK (%s)\n", kGetValue, key, text);
    value.assign(text, length);
    cfg_freestr(text);
    return 0;
}

// Works only on readers that exist: one that init() dropped stays null here. A reader whose
// selection fails is kept, unlike in init().
void PadConfiguration::setSection(const char* name)
{
    mSection = name != nullptr ? name : "";
    if (mMemoryReader != nullptr && cfg_setsection(mMemoryReader, mSection.c_str()) != 0)
        lprintf3("%s(): cannot setsection MemoryCfg [%s]\n", kSetSection, mSection.c_str());
    if (mFileReader != nullptr && cfg_setsection(mFileReader, mSection.c_str()) != 0)
        lprintf3("%s(): cannot setsection Tablet.ini [%s]\n", kSetSection, mSection.c_str());
}

int PadConfiguration::setValue(const char* key, const char* value)
{
    cfg_free(&mMemoryReader);
    // Keeps the new entry on a line of its own: "[WTAVRINE]" first becomes "[WTAVRINE]\n".
    if (!mMemoryText.empty() && mMemoryText.back() != '\n')
        mMemoryText += '\n';
    mMemoryText += std::string(key != nullptr ? key : "") + " = " + (value != nullptr ? value : "") + "\n";
    int rc = cfg_initstr(&mMemoryReader, mMemoryText.c_str());
    if (rc == 0 && !mSection.empty())
        rc = cfg_setsection(mMemoryReader, mSection.c_str());
    if (rc != 0) {
        lprintf3("%s(): cannot load MemoryCfg [%s]\n", kSetValue, mSection.c_str());
        // The new line stays in mMemoryText, but without a memory reader lookups fall through to
        // the registry and the file.
        cfg_free(&mMemoryReader);
    }
    return rc;
}

int PadConfiguration::setValue(const char* key, uint32_t value)
{
    char text[256];
    // The signed format writes 4294967295 as -1, which the cast in getValue() reverses. This
    // newline and the one added by the other overload leave a blank line, so 4 gives "USBPad =
    // 4\n\n".
    std::snprintf(text, sizeof text, "%d\n", static_cast<int>(value));
    return setValue(key, text);
}

void PadConfiguration::setRegistryKeys(const std::vector<std::string>& paths)
{
    // No init() is needed, because getValue() walks this list on each call.
    mRegistryKeys = paths;
}

void PadConfiguration::setRegistryKeys(const char* path)
{
    mRegistryKeys.assign(1, path != nullptr ? path : "");
}
