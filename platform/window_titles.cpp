/*
 * Turns the lines of the named file into UTF-16 titles; a line that does not convert is left out
 * without failing the call.
 */
#include "platform/window_titles.h"

#include <cstdlib>
#include <fstream>

#include "platform/ansi_codepage.h"

namespace harvox::platform {

bool listWindowTitles(std::vector<std::u16string>* titles)
{
    titles->clear();
    const char* fileName = std::getenv("HARVOX_WINDOW_TITLES");
    if (fileName == nullptr || *fileName == '\0')
        return true;
    std::ifstream file(fileName, std::ios::binary);
    if (!file)
        return false;
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::u16string title;
        if (::platform::ansiToUtf16(line.data(), line.size(), &title))
            titles->push_back(title);
    }
    // The loop also ends at the end of the file, so only a read error counts as failure.
    return !file.bad();
}

}  // namespace harvox::platform
