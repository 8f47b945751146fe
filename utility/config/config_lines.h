#pragma once
// Reading the logical lines of a configuration text and turning each into a
// section header or an entry.
#include <cstdint>
#include <cstdio>
#include <string>

namespace utility {

// Physical lines of a file or of text in memory.
class LineSource {
public:
    virtual ~LineSource() = default;
    // The next physical line (with its line-end characters, if any); false at
    // the end of the text.
    virtual bool next(std::string& line) = 0;
    // The reader's name in messages.
    virtual const char* readerName() const = 0;
};

// A file: a physical line ends at each line feed; a zero byte ends the
// line's text.
class FileLineSource : public LineSource {
public:
    explicit FileLineSource(FILE* file) : file_(file) {}
    bool next(std::string& line) override;
    const char* readerName() const override { return "read_multiline"; }

private:
    FILE* file_;
};

// The bytes of a file read whole, from an offset: lines as in the file.
class FileBytesLineSource : public LineSource {
public:
    FileBytesLineSource(const std::string& bytes, size_t offset) : bytes_(bytes), position_(offset) {}
    bool next(std::string& line) override;
    const char* readerName() const override { return "read_multiline"; }

private:
    const std::string& bytes_;
    size_t position_;
};

// Text in memory: a physical line ends after a run of line feeds and carriage
// returns whose last character is a line feed.
class MemoryLineSource : public LineSource {
public:
    explicit MemoryLineSource(const char* text) : position_(text) {}
    bool next(std::string& line) override;
    // Where the next physical line starts.
    const char* position() const { return position_; }
    const char* readerName() const override { return "read_multilinemem"; }

private:
    const char* position_;
};

// Reads one logical line: line ends and trailing blanks removed; a line that
// then ends in '\' continues with the next physical line, which takes the
// place of the backslash and of the character before it. False at the end of
// the text. Throws std::bad_alloc.
bool readLogicalLine(LineSource& source, std::string& line);

struct ParsedLine {
    enum Kind { Nothing, Header, Entry } kind = Nothing;
    // Header: the section name. Entry: the key's hash (4 bytes, least
    // significant first), "key=value" and a zero byte.
    std::string text;
};

// Comments, blanks and escapes removed, the line as a header or an entry;
// a line of wrong syntax is logged and yields nothing. Throws std::bad_alloc.
ParsedLine preprocessLine(const std::string& line);

}  // namespace utility
