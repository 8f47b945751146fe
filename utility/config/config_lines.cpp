/*
 * Turns configuration text into section headers and entries in two steps. A line source delivers
 * physical lines from a file, from a file's bytes or from memory; readLogicalLine joins continued
 * ones and trims their ends. preprocessLine then removes the comment and decides between header,
 * entry and nothing. Joining comes first, so a comment that ends in a backslash also takes in the
 * next line. An entry leaves here as one packed string with the key's hash in front.
 */
#include "utility/config/config_lines.h"

#include "utility/config/config_data.h"
#include "utility/lprintf.h"

#include <cctype>
#include <cstring>

namespace utility {

namespace {

// The cast is needed because isspace is undefined for negative values, which bytes above 127 have
// where char is signed.
bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

void trimEnd(std::string& text, bool (*drop)(char))
{
    size_t length = text.size();
    while (length > 0 && drop(text[length - 1])) {
        --length;
    }
    text.resize(length);
}

// A '#' at the start or not preceded by '\' starts a comment.
std::string withoutComment(const std::string& line)
{
    for (size_t i = 0; i < line.size(); ++i) {
        // The backslash itself is not removed here, so "\#" in a value keeps both characters.
        if (line[i] == '#' && (i == 0 || line[i - 1] != '\\')) {
            return line.substr(0, i);
        }
    }
    return line;
}

std::string trimmed(const std::string& text)
{
    size_t begin = 0;
    while (begin < text.size() && isBlank(text[begin])) {
        ++begin;
    }
    std::string result = text.substr(begin);
    trimEnd(result, isBlank);
    return result;
}

ParsedLine header(const std::string& text)
{
    const size_t close = text.find(']');
    if (close == std::string::npos) {
        lprintf3("KVConfig.preprocess_line(): wrong syntax: \"%s\", expecting [section], missing ']'\n", text.c_str());
        return ParsedLine();
    }
    ParsedLine parsed;
    parsed.kind = ParsedLine::Header;
    // The name is taken as written, without trimming, and text after the ']' is ignored: "[S] x"
    // has its ']' at index 2 and gives "S".
    parsed.text = text.substr(1, close - 1);
    return parsed;
}

// Up to the first '=' a '\' takes the next character literally and is
// dropped; the '=' ends the key even when escaped.
ParsedLine entry(const std::string& text, size_t equals)
{
    std::string key;
    for (size_t i = 0; i < equals; ++i) {
        if (text[i] == '\\') {
            // A backslash directly before the '=' has nothing left to protect and is dropped.
            if (++i == equals) {
                break;
            }
        }
        key += text[i];
    }
    trimEnd(key, isBlank);
    size_t value = equals + 1;
    while (value < text.size() && isBlank(text[value])) {
        ++value;
    }
    // Hashed after unescaping and trimming, so the hash belongs to the key exactly as it is
    // stored.
    const uint32_t hash = hashName(key.data(), key.size());
    ParsedLine parsed;
    parsed.kind = ParsedLine::Entry;
    // Shifting fixes the byte order whatever the machine: 0x11223344 is stored as 44 33 22 11.
    for (int shift = 0; shift < 32; shift += 8) {
        parsed.text += static_cast<char>((hash >> shift) & 0xFF);
    }
    parsed.text += key;
    parsed.text += '=';
    parsed.text.append(text, value, std::string::npos);
    parsed.text += '\0';
    return parsed;
}

}  // namespace

bool FileLineSource::next(std::string& line)
{
    line.clear();
    int c = std::getc(file_);
    // Reading one character ahead tells an empty line, which returns true, from the end of the
    // file.
    if (c == EOF) {
        return false;
    }
    while (c != EOF && c != '\n') {
        line += static_cast<char>(c);
        c = std::getc(file_);
    }
    line.resize(std::strlen(line.c_str()));  // a zero byte ends the line's text
    return true;
}

bool FileBytesLineSource::next(std::string& line)
{
    // The offset can be one past the size after a last line without a line feed, hence >= and not
    // ==.
    if (position_ >= bytes_.size()) {
        line.clear();
        return false;
    }
    size_t end = bytes_.find('\n', position_);
    end = end != std::string::npos ? end : bytes_.size();
    line.assign(bytes_, position_, end - position_);
    line.resize(std::strlen(line.c_str()));  // a zero byte ends the line's text
    position_ = end + 1;
    return true;
}

bool MemoryLineSource::next(std::string& line)
{
    if (*position_ == '\0') {
        return false;
    }
    const char* p = position_;
    for (;;) {
        while (*p != '\0' && !isLineEnd(*p)) {
            ++p;
        }
        // A run of line ends is cut after its last line feed. In "a\n\rb" the '\r' starts the next
        // line, and in "a\rb\n" the lone '\r' ends nothing and the scan goes on. Blank lines are
        // swallowed with the line before them, so a continuation followed by an empty line goes on
        // with the text after it, unlike in a file.
        const char* afterLineFeed = nullptr;
        while (isLineEnd(*p)) {
            if (*p++ == '\n') {
                afterLineFeed = p;
            }
        }
        if (afterLineFeed != nullptr || *p == '\0') {
            p = afterLineFeed != nullptr ? afterLineFeed : p;
            break;
        }
    }
    line.assign(position_, static_cast<size_t>(p - position_));
    position_ = p;
    return true;
}

bool readLogicalLine(LineSource& source, std::string& line)
{
    line.clear();
    std::string physical;
    bool any = false;
    while (source.next(physical)) {
        any = true;
        // For "cont = 1, \" followed by "2", the backslash and the blank before it are removed and
        // the result is "cont = 1,2".
        line += physical;
        trimEnd(line, isLineEnd);
        trimEnd(line, isBlank);
        if (line.empty() || line.back() != '\\') {
            return true;
        }
        // A continuation. A line that is only a backslash has no character
        // before it to take away.
        line.resize(line.size() >= 2 ? line.size() - 2 : 0);
    }
    // True when the text ends right after a continuation, so that what was collected is not lost.
    return any;
}

ParsedLine preprocessLine(const std::string& line)
{
    // The comment goes first, so that the blanks in front of it are trimmed too.
    const std::string text = trimmed(withoutComment(line));
    if (text.empty()) {
        return ParsedLine();
    }
    // Tested before the '=' search, so "[a]=1" is a header.
    if (text[0] == '[') {
        return header(text);
    }
    // The first '=' divides the line; later ones belong to the value, as in "a = b = c".
    const size_t equals = text.find('=');
    if (equals == std::string::npos) {
        lprintf3("KVConfig.preprocess_line(): wrong syntax: \"%s\", expecting \"key = value\" or [section]\n",
                 text.c_str());
        return ParsedLine();
    }
    return entry(text, equals);
}

}  // namespace utility
