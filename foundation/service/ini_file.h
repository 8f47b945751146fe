#pragma once
// Reads a configuration file of [section] headers and name = value lines,
// one item per call, and turns status codes into messages that name the file
// and the line. Which sections and names matter is the caller's business.
#include <string>

#include "foundation/base/non_copyable.h"

namespace de::quorvel::nubex {

class IniFile : private NonCopyable {
public:
    // A status code, returned by value.
    class Status {
    public:
        enum Code {
            kOk = 0,               // an entry (from next)
            kInvalidArgument = 1,
            kSection = 2,          // a section header was read
            kEndOfFile = 3,
            kSyntaxError = 4,
            kInvalidValue = 5,     // for callers; not produced here
            kNotFound = 6,
            kIoError = 7,
            kNotOpenForWriting = 8,  // for callers; not produced here
        };
        Status(int code = kOk) : mCode(code) {}
        int getCode() const { return mCode; }
        bool operator==(const Status& other) const { return mCode == other.mCode; }
        bool operator!=(const Status& other) const { return mCode != other.mCode; }

    private:
        int mCode;
    };

    IniFile();
    ~IniFile();

    // Mode 0 reads ("r"), 1 reads and writes an existing file ("r+"), 2 a new
    // or emptied one ("w+"); any other mode (or a null path) gives 1 and
    // changes nothing. Otherwise closes the open file, remembers the path and
    // opens it: 0, 6 when it does not exist, 7 on any other failure. Every
    // mode opens a setting file (openSettingFile of trusted_file.h): a
    // folder, a device or a FIFO is refused (7), and a process running as
    // root refuses (7, "Permission denied") a file that root does not own or
    // that others may write, or that lies in a folder others may change.
    // Mode 2 (openNewSettingFile) makes a missing file and empties one that
    // passed; a link at the name or a file with another name is refused (7).
    Status open(const char* path, int mode);

    // The next section header (2, its name in name, value emptied) or entry
    // (0 with name and value); 3 at the end (also with no file open), 4 on a
    // syntax error, 7 on a read error. On 3, 4 and 7 name and value stay.
    Status next(std::string& name, std::string& value);

    // "<file>:<line>: <text>", or "<file>: <text>" before the first line.
    std::string formatMessage(const char* text) const;

    // formatMessage of the status's text; the text of an I/O error is the
    // system's text for the error number saved when the error happened.
    std::string getStatusText(Status status) const;

private:
    struct State;

    void close();
    Status fail(int errnoValue);
    Status readLine(bool* gotLine);
    Status parseLine(std::string& name, std::string& value) const;

    State* mState;
};

}  // namespace de::quorvel::nubex
