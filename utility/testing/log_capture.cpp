/*
 * Sends the test process's log to a file in a temporary folder and reads back what was added. A
 * static object sets the log's environment variables before main and removes the folder at exit. A
 * LogCapture holds just the file size at its construction, so captures may overlap: each reads
 * from its own offset to the end and changes nothing in the file.
 */
#include "utility/testing/log_capture.h"

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace utility_test {

namespace {

constexpr size_t kStampLength = 26;  // "3 dd.mm.yyyy hh:mm:ss.mmm " after the digit

// Set up before any test logs: level 5, into the folder's file, which
// keeps every line.
class TestLog {
public:
    TestLog() : folder_(makeTempFolder()), path_(folder_ + "/test.log")
    {
        setenv("KVDEBUG", "5", 1);
        setenv("KVDEBUGDIR", path_.c_str(), 1);
        setenv("KVDEBUGSIZE", "64G", 1);  // never rolled over under a capture
        setenv("KVDEBUGREPEATS", "0", 1);  // no repeat held back
        unsetenv("KVDEBUG_DELEGATE");
    }
    ~TestLog() { removeTree(folder_); }
    const std::string& path() const { return path_; }

private:
    // Declared before path_, which the constructor builds from it.
    std::string folder_;
    std::string path_;
};

// Built during static initialization, so a LogCapture must not be a static object of another
// source file: it could be constructed before this one.
const TestLog g_testLog;

size_t fileSize(const std::string& path)
{
    struct stat status;
    // A file not yet created counts as 0 bytes, so a capture then starts at its beginning.
    return stat(path.c_str(), &status) == 0 ? static_cast<size_t>(status.st_size) : 0;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    // A nonzero result stops the nftw walk, leaving the remaining entries in place.
    return remove(path);
}

}  // namespace

const char kStampShape[] = "##.##.#### ##:##:##.###";

bool matchesShape(const std::string& text, const std::string& shape)
{
    if (text.size() != shape.size()) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool matches = shape[i] == '#'   ? (c >= '0' && c <= '9')
                             : shape[i] == '%' ? ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))
                                               : c == shape[i];
        if (!matches) {
            return false;
        }
    }
    return true;
}

std::string makeTempFolder()
{
    const char* base = getenv("TMPDIR");
    // A relative or empty TMPDIR is passed over, so the result is absolute and survives a change
    // of the current folder.
    std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/utility-test-XXXXXX";
    // mkdtemp writes the final name over the X characters, hence the writable string.
    if (mkdtemp(&pattern[0]) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return pattern;
}

void removeTree(const std::string& path)
{
    // FTW_DEPTH visits a folder after its contents, as remove() fails on one that isn't empty.
    // FTW_PHYS keeps the walk from following symbolic links out of the tree.
    nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    // A file that can't be opened yields an empty string, the same as an empty file.
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

LogCapture::LogCapture() : start_(fileSize(g_testLog.path())) {}

std::string LogCapture::text() const
{
    const std::string all = readFile(g_testLog.path());
    return start_ < all.size() ? all.substr(start_) : std::string();
}

std::vector<std::string> LogCapture::messages() const
{
    std::vector<std::string> result;
    std::istringstream lines(text());
    for (std::string line; std::getline(lines, line);) {
        // Lines written without a stamp stay whole.
        const bool stamped = line.size() >= kStampLength &&
                             matchesShape(line.substr(1, kStampLength - 1), std::string(" ") + kStampShape + " ");
        // "3 dd.mm.yyyy hh:mm:ss.mmm hello" becomes "3 hello": two characters are kept and the
        // text resumes at 26. getline took the line feed, so it is put back, even on a last line
        // that had none.
        result.push_back(stamped ? line.substr(0, 2) + line.substr(kStampLength) + "\n" : line + "\n");
    }
    return result;
}

}  // namespace utility_test
