/*
 * Reads a settings file line by line and hands out its sections and name=value pairs. After open,
 * each call of next reads lines until one is neither blank nor a comment, and parseLine splits
 * that line into name and value. State holds the open file, the current line and its number, and
 * the errno of the last I/O failure, from which getStatusText builds messages with the file's
 * position. Opening again first closes the file opened before.
 */
#include "foundation/service/ini_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>

#include "platform/files/trusted_file.h"

namespace de::quorvel::nubex {

struct IniFile::State {
    std::FILE* file = nullptr;
    // The last line read, counted from 1; 0 until then, which makes formatMessage leave the number
    // out.
    int lineNumber = 0;
    std::string fileName;
    std::string line;
    int mode = 0;
    int savedErrno = 0;  // of the last I/O error
};

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Brackets are allowed, so a name such as a[0] is valid; one that starts with a bracket never gets
// here, because parseLine takes it for a section.
bool isNameCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '[' || c == ']';
}

size_t skipBlanks(const std::string& text, size_t pos)
{
    while (pos < text.size() && isBlank(text[pos])) {
        ++pos;
    }
    return pos;
}

}  // namespace

IniFile::IniFile() : mState(new State) {}

IniFile::~IniFile()
{
    close();
    delete mState;
}

void IniFile::close()
{
    if (mState->file != nullptr) {
        std::fclose(mState->file);
        mState->file = nullptr;
    }
}

IniFile::Status IniFile::fail(int errnoValue)
{
    mState->savedErrno = errnoValue;
    return Status::kIoError;
}

IniFile::Status IniFile::open(const char* path, int mode)
{
    static const char* const kModes[] = {"r", "r+", "w+"};
    if (path == nullptr || mode < 0 || mode > 2) {
        return Status::kInvalidArgument;
    }
    // The old file is closed and the new name stored before the attempt, so a failed open leaves
    // no file and its message names the new path.
    close();
    mState->lineNumber = 0;
    mState->fileName = path;
    mState->mode = mode;
    // Opened as a setting file (checked before anything is read); mode 2
    // then empties it, so never through a link at its name, nor a file
    // with another name.
    const int descriptor =
        mode == 2 ? harvox::platform::openNewSettingFile(path)
                  : harvox::platform::openSettingFile(path, harvox::platform::kSettingFileLimit,
                                                      mode == 0 ? O_RDONLY : O_RDWR);
    std::FILE* file = descriptor >= 0 ? fdopen(descriptor, kModes[mode]) : nullptr;
    if (descriptor < 0 && (errno == EPERM || errno == ELOOP)) {
        errno = EACCES;  // a file the process must not trust
    } else if (descriptor >= 0 && file == nullptr) {
        // close may change errno, and the code below still needs the reason fdopen failed. Once
        // fdopen succeeds, the descriptor belongs to the FILE and fclose closes it.
        const int saved = errno;
        ::close(descriptor);
        errno = saved;
    }
    if (file == nullptr) {
        return errno == ENOENT ? Status(Status::kNotFound) : fail(errno);
    }
    mState->file = file;
    return Status::kOk;
}

// Reads up to a line feed or the end of the file into the state's line;
// *gotLine is false when the end of the file came before any character.
IniFile::Status IniFile::readLine(bool* gotLine)
{
    std::string& line = mState->line;
    line.clear();
    *gotLine = false;
    for (;;) {
        const int c = std::getc(mState->file);
        if (c == EOF) {
            // getc gives EOF for an error as well as for the end. On an error the part read so far
            // is not used and the line is not counted.
            if (std::ferror(mState->file)) {
                return fail(errno);
            }
            break;
        }
        *gotLine = true;
        if (c == '\n') {
            break;
        }
        line += static_cast<char>(c);
    }
    // Takes off one carriage return, so a=1 with a CR LF ending is read as a=1.
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return Status::kOk;
}

IniFile::Status IniFile::next(std::string& name, std::string& value)
{
    if (mState->file == nullptr) {
        return Status::kEndOfFile;
    }
    for (;;) {
        bool gotLine = false;
        const Status status = readLine(&gotLine);
        if (status != Status::kOk) {
            return status;
        }
        if (!gotLine) {
            return Status::kEndOfFile;
        }
        // A last line without a line feed counts like any other.
        ++mState->lineNumber;
        // first serves only to skip blank lines and comments, which may be indented. parseLine
        // starts at column 0, so an indented name or section is a syntax error.
        const size_t first = skipBlanks(mState->line, 0);
        if (first < mState->line.size() && mState->line[first] != ';') {
            return parseLine(name, value);
        }
    }
}

// Needs a line that is not empty, which next ensures. On a syntax error name and value stay as
// they were.
IniFile::Status IniFile::parseLine(std::string& name, std::string& value) const
{
    const std::string& line = mState->line;
    if (line[0] == '[') {
        const size_t close = line.find(']');
        // Only blanks may follow the bracket. For [main] close is 5, and the 4 characters from
        // index 1 are the name.
        if (close == std::string::npos || skipBlanks(line, close + 1) != line.size()) {
            return Status::kSyntaxError;
        }
        name = line.substr(1, close - 1);
        value.clear();
        return Status::kSection;
    }
    size_t end = 0;
    while (end < line.size() && isNameCharacter(line[end])) {
        ++end;
    }
    const size_t equals = skipBlanks(line, end);
    if (end == 0 || equals == line.size() || line[equals] != '=') {
        return Status::kSyntaxError;
    }
    size_t start = skipBlanks(line, equals + 1);
    size_t stop = line.size();
    while (stop > start && isBlank(line[stop - 1])) {
        --stop;
    }
    // One pair of equal quotes is removed, which lets a value keep blanks at its ends. In k = "a
    // b" start is 4 and stop is 9; they become 5 and 8, leaving a b. A lone quote is too short and
    // stays, and nothing inside is unescaped, nor is a semicolon after a value treated as a
    // comment.
    if (stop - start >= 2 && line[start] == line[stop - 1] && (line[start] == '"' || line[start] == '\'')) {
        ++start;
        --stop;
    }
    name = line.substr(0, end);
    value = line.substr(start, stop - start);
    return Status::kOk;
}

std::string IniFile::formatMessage(const char* text) const
{
    std::string message = mState->fileName;
    if (mState->lineNumber > 0) {
        message += ':' + std::to_string(mState->lineNumber);
    }
    return message + ": " + text;
}

std::string IniFile::getStatusText(Status status) const
{
    // Indexed by the status code, so the order must follow the codes.
    static const char* const kTexts[] = {"ok",           "invalid argument", "start of section",
                                         "end of file",  "syntax error",     "invalid value",
                                         "not found",    nullptr,            "not open for writing"};
    const int code = status.getCode();
    if (code == Status::kIoError) {
        char buffer[256];
        // This strerror_r returns the text, which need not lie in buffer, so its result is used.
        // formatMessage copies it into a string before buffer goes away.
        return formatMessage(strerror_r(mState->savedErrno, buffer, sizeof buffer));
    }
    return formatMessage(code >= 0 && code <= 8 ? kTexts[code] : "unknown error");
}

}  // namespace de::quorvel::nubex
