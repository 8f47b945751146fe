#pragma once
// A folder of its own for one test (tests run in parallel), removed with
// everything in it at the end.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace harvox::testing {

class TemporaryFolder {
public:
    explicit TemporaryFolder(const char* name)
    {
        std::string pattern = std::string("/tmp/") + name + ".XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        mPath = pattern;
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(mPath, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& path() const { return mPath; }
    // A path inside the folder.
    std::string operator/(const std::string& name) const { return mPath + "/" + name; }
    // Writes a file inside the folder and returns its path.
    std::string write(const std::string& name, const std::string& content) const
    {
        const std::string file = *this / name;
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

private:
    std::string mPath;
};

}  // namespace harvox::testing
