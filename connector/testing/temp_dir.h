#pragma once
// A temporary directory for one test, removed with everything in it.
#include <string>

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return mPath; }
    // Writes a file below the directory and returns its full name.
    std::string write(const std::string& name, const std::string& content) const;

private:
    std::string mPath;
};
