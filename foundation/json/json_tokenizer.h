#pragma once
// Cuts JSON text, read from an input stream, into tokens. Bad text never
// throws here: it gives the token kInvalid, and the parser judges.
//
// The tokenizer looks one byte beyond the current token. It reads memory
// input streams in place and other streams that can report and set their
// position (tell64, seek64) a block at a time and, when it is destroyed, sets
// the stream back to the byte after that look-ahead; other streams it reads
// byte by byte.
#include <memory>
#include <string>

#include "foundation/base/non_copyable.h"

namespace de::quorvel::nubex {

class InputStream;
class JsonScanner;

class JsonTokenizer : private NonCopyable {
public:
    enum Token {
        kEnd = 0,
        kBeginArray = 1,    // [
        kBeginObject = 2,   // {
        kEndArray = 3,      // ]
        kEndObject = 4,     // }
        kColon = 5,
        kComma = 6,
        kNull = 7,
        kFalse = 8,
        kTrue = 9,
        kInteger = 10,      // fits 32 bits
        kFloat = 11,
        kString = 12,       // text: the decoded content in UTF-8
        kWhiteSpace = 13,   // only with kReportWhiteSpace
        kInvalid = 14,      // text: the offending character or word, or what was read before the error
    };
    // Flag: report runs of white space as kWhiteSpace instead of skipping them.
    static constexpr int kReportWhiteSpace = 1;

    // The stream must outlive the tokenizer and is not to be read by others
    // while the tokenizer lives. The current token is kInvalid
    // until nextToken is called.
    JsonTokenizer(InputStream& stream, int flags);
    virtual ~JsonTokenizer();

    int nextToken();
    int getToken() const;
    const std::string& getText() const;
    // The value of a kInteger token, else 0.
    int getInteger() const;
    // The value of a kFloat token, else 0.0.
    double getFloat() const;

private:
    friend class JsonParser;  // reads the tokens straight from the scanner

    std::unique_ptr<JsonScanner> mScanner;
};

}  // namespace de::quorvel::nubex
