/*
 * Gives a test its own folder under /tmp and removes it with its contents at the end.
 */
#include "connector/testing/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

TempDir::TempDir()
{
    // mkdtemp replaces the X's in place, so this must be a writable array.
    char pattern[] = "/tmp/connector-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    mPath = made != nullptr ? made : "";
}

TempDir::~TempDir()
{
    std::error_code ignored;
    if (!mPath.empty())
        std::filesystem::remove_all(mPath, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& content) const
{
    const std::string file = mPath + "/" + name;
    std::ofstream(file, std::ios::binary) << content;
    return file;
}
