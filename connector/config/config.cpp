/*
 * Feeds the settings of a file or an inline list to the setValue() of a derived reader. parse()
 * picks the form; a file goes through readEntries(), which tracks the section and drops keys of
 * sections the reader did not ask for, while an inline list goes through walkInlinePairs() with no
 * section filter. The first failure ends either walk.
 */
#include "connector/config/config.h"

#include <cerrno>
#include <cstdlib>

#include "foundation/base/format_to_memory.h"
#include "foundation/service/ini_file.h"

using de::quorvel::nubex::formatString;
using de::quorvel::nubex::IniFile;

Config::Config(const std::string& sectionName) : mSectionName(sectionName) {}

bool isConfigFileName(const std::string& text)
{
    if (text.empty())
        return false;
    // "header=a/b" meets '=' first and is inline; "dir/a=b.ini" meets '/' first and "server.ini"
    // meets none of the three, so both are file names.
    const size_t first = text.find_first_of("=\\/");
    return first == std::string::npos || text[first] != '=';
}

bool Config::parse(const std::string& text)
{
    mErrorText.clear();
    mConfigurationText = text;
    return isConfigFileName(text) ? readFile() : parseInline();
}

bool Config::readFile()
{
    mFromFile = true;
    mCurrentSection.clear();
    IniFile file;
    const auto status = file.open(mConfigurationText.c_str(), 0);
    if (status != 0) {
        mErrorText = file.getStatusText(status);
        return false;
    }
    mFile = &file;
    const bool read = readEntries(file);
    // The IniFile is a local, so the pointer must be dropped before it goes out of scope; from
    // then on atLine() returns its text unchanged.
    mFile = nullptr;
    return read;
}

bool Config::readEntries(IniFile& file)
{
    bool inSection = false;
    std::string name;
    std::string value;
    for (;;) {
        const auto status = file.next(name, value);
        if (status == IniFile::Status::kEndOfFile)
            return true;
        if (status == IniFile::Status::kSection) {
            inSection = true;
            // Set before section() runs, so that an override already sees the new name.
            mCurrentSection = name;
            section(name);
        } else if (status == IniFile::Status::kOk) {
            if (!inSection) {
                mErrorText = atLine(formatString("key \"%s\" outside any section", name.c_str()));
                return false;
            }
            if ((mSectionName.empty() || mSectionName == mCurrentSection) && !setValue(name, value))
                return false;
        } else {
            mErrorText = file.getStatusText(status);
            return false;
        }
    }
}

std::string Config::atLine(const std::string& text) const
{
    return mFile != nullptr ? mFile->formatMessage(text.c_str()) : text;
}

bool Config::parseInline()
{
    mFromFile = false;
    return walkInlinePairs(mConfigurationText, &mErrorText,
                           [this](const std::string& key, const std::string&, const std::string& value) {
                               return setValue(key, value);
                           });
}

bool Config::getInteger(const std::string& key, const std::string& value, int* out, int minimum,
                        int maximum)
{
    const char* begin = value.c_str();
    char* end = nullptr;
    // strtol sets errno only on failure, so an old value must be cleared first. An overflowing
    // number is clamped to LONG_MAX, which could equal the maximum where long has 32 bits; errno
    // still rejects it.
    errno = 0;
    const long number = std::strtol(begin, &end, 10);
    if (end == begin || end != begin + value.size() || errno != 0 || number < minimum || number > maximum) {
        mErrorText = formatString("invalid value for \"%s\": \"%s\"", key.c_str(), value.c_str());
        return false;
    }
    *out = static_cast<int>(number);
    return true;
}
