/*
 * Turns bytes into Base64 characters, however the input is split between calls. encode() leads to
 * encodeRaw(), in text mode by way of encodeText(), which splits the data at each LF and sends CR
 * LF in its place. Bytes gather in a 24-bit group that writeGroup() writes as four characters,
 * counting columns if line ends are wanted. When room runs out the methods return early, and the
 * owner empties the buffer with getOutput() and calls again. end() pads the last group and ends an
 * open line.
 */
#include "foundation/stream/base64_encoder.h"

#include "foundation/base/exception.h"

namespace de::quorvel::nubex {

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const int kDefaultLineLength = 76;
}  // namespace

struct Base64Encoder::State {
    int flags;
    int lineLength;
    int lineEndSize;
    int column = 0;
    unsigned group = 0;
    int groupCount = 0;
    char* output;
    int capacity;
    int filled = 0;
    bool lfOwed = false;
    // Set while a line has characters but no line end yet, so that end() does not end a line
    // twice.
    bool lineOpen = false;
};

Base64Encoder::Base64Encoder(char* output, int capacity, int flags, int lineLength)
{
    if (lineLength == 0) {
        lineLength = kDefaultLineLength;
    }
    int lineEndSize = ((flags >> 1) & 1) + ((flags >> 2) & 1);
    // The buffer must hold a group and its line end together, as end() writes both at once. The
    // length is checked even when the flags ask for no line ends.
    if (output == nullptr || flags < 0 || flags > 7 || lineLength > kDefaultLineLength
        || lineLength < 4 || capacity < lineEndSize + 4) {
        throw InvalidArgument("Base64Encoder: invalid argument");
    }
    mState.reset(new State());
    mState->flags = flags;
    mState->lineLength = lineEndSize > 0 ? lineLength : -1;
    mState->lineEndSize = lineEndSize;
    mState->output = output;
    mState->capacity = capacity;
}

Base64Encoder::~Base64Encoder() = default;

int Base64Encoder::freeBytes() const
{
    return mState->capacity - mState->filled;
}

bool Base64Encoder::lineEndDue() const
{
    // A line end is due when one more group would pass the limit: with 76, column 72 still takes a
    // group and column 76 does not.
    return mState->lineEndSize > 0 && mState->column + 4 > mState->lineLength;
}

void Base64Encoder::writeLineEnd()
{
    State& s = *mState;
    if (s.flags & 2) {
        s.output[s.filled++] = '\r';
    }
    if (s.flags & 4) {
        s.output[s.filled++] = '\n';
    }
    s.column = 0;
    s.lineOpen = false;
}

// Writes the four characters of a full group and, when the line is full and
// there is room, its line end.
void Base64Encoder::writeGroup()
{
    State& s = *mState;
    for (int shift = 18; shift >= 0; shift -= 6) {
        s.output[s.filled++] = kAlphabet[(s.group >> shift) & 63];
    }
    s.group = 0;
    s.groupCount = 0;
    s.lineOpen = true;
    if (s.lineEndSize > 0) {
        s.column += 4;
        // Without room the line end stays due, and the next encodeRaw() with data, or end(),
        // writes it first.
        if (lineEndDue() && freeBytes() >= s.lineEndSize) {
            writeLineEnd();
        }
    }
}

int Base64Encoder::encodeRaw(const unsigned char* data, int length)
{
    State& s = *mState;
    if (length <= 0) {
        return 0;
    }
    if (lineEndDue()) {
        if (freeBytes() < s.lineEndSize) {
            return 0;
        }
        writeLineEnd();
    }
    int taken = 0;
    if (s.groupCount == 1 || s.groupCount == 2) {
        while (s.groupCount < 3 && taken < length) {
            s.group |= static_cast<unsigned>(data[taken++]) << (8 * (2 - s.groupCount));
            ++s.groupCount;
        }
    }
    if (s.groupCount == 3) {
        if (freeBytes() < 4) {
            return taken;
        }
        writeGroup();
    }
    if (s.groupCount == 0) {
        while (length - taken >= 3 && freeBytes() >= 4) {
            s.group = static_cast<unsigned>(data[taken]) << 16
                      | static_cast<unsigned>(data[taken + 1]) << 8 | data[taken + 2];
            taken += 3;
            writeGroup();
        }
        // One or two leftover bytes are held only while a group still has room; otherwise they
        // stay untaken, and a full buffer shows as a zero result. With "foob" and four free bytes,
        // "foo" is taken and the last byte waits for the next call.
        if (freeBytes() >= 4 && length - taken < 3) {
            while (taken < length) {
                s.group |= static_cast<unsigned>(data[taken++]) << (8 * (2 - s.groupCount));
                ++s.groupCount;
            }
        }
    }
    return taken;
}

int Base64Encoder::encodeText(const unsigned char* data, int length)
{
    static const unsigned char kCrLf[2] = {'\r', '\n'};
    static const unsigned char kLf = '\n';
    State& s = *mState;
    if (length <= 0) {
        return 0;
    }
    // The owed LF belongs before the new data, so nothing is taken until it is encoded.
    if (s.lfOwed) {
        if (encodeRaw(&kLf, 1) != 1) {
            return 0;
        }
        s.lfOwed = false;
    }
    int taken = 0;
    for (;;) {
        int lineEnd = taken;
        while (lineEnd < length && data[lineEnd] != '\n') {
            ++lineEnd;
        }
        int segment = lineEnd - taken;
        int n = encodeRaw(data + taken, segment);
        taken += n;
        if (n < segment || lineEnd == length) {
            return taken;
        }
        int pair = encodeRaw(kCrLf, 2);
        if (pair == 0) {
            return taken;
        }
        ++taken;
        // With "ab\n" and four free bytes, the CR completes the group and fills the buffer. The LF
        // counts as taken now and is encoded by a later encode() or end().
        if (pair == 1) {
            s.lfOwed = true;
            return taken;
        }
    }
}

int Base64Encoder::encode(const void* data, int length)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    if (mState->flags & 1) {
        return encodeText(bytes, length);
    }
    return encodeRaw(bytes, length);
}

bool Base64Encoder::end()
{
    static const unsigned char kLf = '\n';
    State& s = *mState;
    if (s.lfOwed) {
        if (encodeRaw(&kLf, 1) != 1) {
            return false;
        }
        s.lfOwed = false;
    }
    if (s.groupCount > 0) {
        // Room for both parts is checked before writing, so a false result leaves the group whole
        // for another try.
        if (freeBytes() < s.lineEndSize + 4) {
            return false;
        }
        // One byte needs two characters and two bytes need three; pads fill the rest, so "f" gives
        // Zg==.
        int chars = s.groupCount + 1;
        for (int i = 0; i < 4; ++i) {
            s.output[s.filled++] = i < chars ? kAlphabet[(s.group >> (18 - 6 * i)) & 63] : '=';
        }
        s.group = 0;
        s.groupCount = 0;
        writeLineEnd();
        return true;
    }
    // Empty input, a line already ended and a repeated end() all finish here without output.
    if (!s.lineOpen) {
        return true;
    }
    if (freeBytes() < s.lineEndSize) {
        return false;
    }
    writeLineEnd();
    return true;
}

char* Base64Encoder::getOutput(int& length)
{
    length = mState->filled;
    mState->filled = 0;
    return mState->output;
}

}  // namespace de::quorvel::nubex
