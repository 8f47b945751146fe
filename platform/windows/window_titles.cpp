/*
 * Lists windows from two sources: the handles hx_win_enumerate reports and the lines of the titles
 * file, whose handles are kForeignWindowBase plus the index among the kept lines. No state is held
 * between calls, so windowTitle looks a foreign handle up in the file as it is at that moment:
 * after the file changes, the same handle can give another title or none.
 */
#include "platform/windows/window_titles.h"

#include <cstdlib>
#include <fstream>

#include "platform/text/ansi_codepage.h"

namespace harvox::platform {

namespace {

// The titles file's windows: each as its UTF-8 line and as UTF-16.
bool readTitles(std::vector<std::string>* lines, std::vector<std::u16string>* titles)
{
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
        // Both vectors grow together or not at all, so one index names the same window in each. A
        // line that fails to convert takes up no index.
        if (::platform::ansiToUtf16(line.data(), line.size(), &title)) {
            lines->push_back(line);
            titles->push_back(title);
        }
    }
    // getline stops at the end of the file and on a read error alike; bad() tells the two apart.
    return !file.bad();
}

uintptr_t handleValue(HX_HWND window)
{
    return reinterpret_cast<uintptr_t>(window);
}

}  // namespace

bool listWindowTitles(std::vector<std::u16string>* titles)
{
    titles->clear();
    std::vector<std::string> lines;
    return readTitles(&lines, titles);
}

bool listTopLevelWindows(std::vector<HX_HWND>* windows)
{
    windows->clear();
    hx_win_enumerate(
        [](HX_HWND window, void* list) {
            static_cast<std::vector<HX_HWND>*>(list)->push_back(window);
            return 1;
        },
        windows);
    std::vector<std::string> lines;
    std::vector<std::u16string> titles;
    const bool read = readTitles(&lines, &titles);
    // Runs even when reading failed, so the caller still gets this process's windows along with a
    // false result. Two kept lines give 0x40000000 and 0x40000001.
    for (size_t i = 0; i < lines.size(); ++i)
        windows->push_back(reinterpret_cast<HX_HWND>(kForeignWindowBase + i));
    return read;
}

bool isForeignWindow(HX_HWND window)
{
    return handleValue(window) >= kForeignWindowBase;
}

bool windowTitle(HX_HWND window, std::string* title)
{
    title->clear();
    if (!isForeignWindow(window)) {
        if (!hx_win_is_window(window))
            return false;
        char text[1024];
        title->assign(text, static_cast<size_t>(hx_win_get_title(window, text, sizeof text)));
        return true;
    }
    std::vector<std::string> lines;
    std::vector<std::u16string> titles;
    // Cannot wrap below zero, as isForeignWindow has already held for this handle.
    const size_t index = handleValue(window) - kForeignWindowBase;
    if (!readTitles(&lines, &titles) || index >= lines.size())
        return false;
    *title = lines[index];
    return true;
}

}  // namespace harvox::platform
