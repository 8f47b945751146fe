#pragma once
// Configuration readers. A configuration text is either an inline list of
// key=value pairs separated by ';' (where '#' takes the next character
// literally) or the name of a file with [sections] and name = value lines.
// A key before the first section of a file belongs to no section, so no
// reader could take it: it is an error naming the file and the line. Every
// failure is a false result with an error text; nothing is thrown.
#include <string>

namespace de::quorvel::nubex {
class IniFile;
}

class Config {
public:
    // sectionName: the file section whose keys this reader takes; empty:
    // the keys of every section.
    explicit Config(const std::string& sectionName);
    virtual ~Config() = default;

    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;

    // Reads the text as a file when isConfigFileName says so, else as an
    // inline list. Keys applied before a failing one stay applied.
    bool parse(const std::string& text);
    const std::string& getErrorText() const { return mErrorText; }

protected:
    // False leaves the reason in the error text.
    virtual bool setValue(const std::string& key, const std::string& value) = 0;
    // Called for each section header of a file.
    virtual void section(const std::string& name) = 0;

    // strtol base 10 over the whole value, within [minimum, maximum].
    bool getInteger(const std::string& key, const std::string& value, int* out, int minimum,
                    int maximum);
    void setErrorText(const std::string& text) { mErrorText = text; }
    const std::string& getConfigurationText() const { return mConfigurationText; }
    const std::string& getCurrentSection() const { return mCurrentSection; }
    bool isFromFile() const { return mFromFile; }
    // While a file is read (in setValue and section): the text after the
    // file's name and the number of the line just read.
    std::string atLine(const std::string& text) const;

private:
    bool readFile();
    bool readEntries(de::quorvel::nubex::IniFile& file);
    bool parseInline();

    std::string mSectionName;
    std::string mCurrentSection;
    std::string mConfigurationText;
    std::string mErrorText;
    bool mFromFile = false;
    const de::quorvel::nubex::IniFile* mFile = nullptr;  // the file being read
};

// True when the text is not empty and no '=' comes before the first '\' or
// '/'.
bool isConfigFileName(const std::string& text);

// Walks the pairs of an inline list. For each pair calls onPair(key, raw
// value as written, unescaped value); a false result ends the walk with
// false. Syntax errors set *errorText ("missing '='", "missing key",
// "missing character after '#'").
template <typename OnPair>
bool walkInlinePairs(const std::string& text, std::string* errorText, OnPair onPair);

#include "connector/config/config_inline.h"
