/*
 * Walks an argument list with one pointer that never moves past the closing null, so each getter
 * may be called again at the end.
 */
#include "foundation/base/cmd_line.h"

#include <cerrno>
#include <cstdlib>

namespace de::quorvel::nubex {

CmdLine::CmdLine(char** arguments) : mNext(arguments) {}

CmdLine::~CmdLine() = default;

const char* CmdLine::getOption()
{
    // An empty argument is no option, but a lone "-" is one.
    if (*mNext == nullptr || (*mNext)[0] != '-')
        return nullptr;
    return *mNext++;
}

const char* CmdLine::getArgument()
{
    if (*mNext == nullptr)
        throw CmdLineError("missing argument");
    return *mNext++;
}

const char* CmdLine::optionalArgument()
{
    if (*mNext == nullptr)
        return nullptr;
    return *mNext++;
}

void CmdLine::end() const
{
    if (*mNext != nullptr)
        throw CmdLineError("too many arguments");
}

int CmdLine::toInteger(const char* text, int minimum, int maximum)
{
    // strtol reports overflow through errno and never clears it, so an old error would reject a
    // good number.
    errno = 0;
    char* stop = nullptr;
    const long value = std::strtol(text, &stop, 10);
    // stop == text catches text without digits; *stop != 0 catches anything after them, as in
    // "5x".
    if (errno != 0 || stop == text || *stop != 0 || value < minimum || value > maximum)
        throw CmdLineError("invalid integer");
    return static_cast<int>(value);
}

}  // namespace de::quorvel::nubex
