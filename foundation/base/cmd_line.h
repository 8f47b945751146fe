#pragma once
// A cursor over a program's null-terminated argument list, for command lines
// of options that may take arguments. Its errors are CmdLineError.
#include "foundation/base/exception.h"

namespace de::quorvel::nubex {

class CmdLineError : public Exception {
public:
    explicit CmdLineError(const std::string& message) : Exception(message) {}
};

class CmdLine {
public:
    // Positioned at the list's first element; the list must outlive the
    // cursor.
    explicit CmdLine(char** arguments);
    virtual ~CmdLine();

    // The next argument when it begins with '-' (then the cursor moves on),
    // else null.
    const char* getOption();
    // The next argument, whatever it is; "missing argument" at the end.
    const char* getArgument();
    // The next argument, or null at the end.
    const char* optionalArgument();
    // "too many arguments" unless every argument was taken.
    void end() const;

    // The whole text as a decimal integer within minimum and maximum
    // (inclusive), leading blanks and a sign allowed; else "invalid integer".
    static int toInteger(const char* text, int minimum, int maximum);

private:
    char** mNext;
};

}  // namespace de::quorvel::nubex
