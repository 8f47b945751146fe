/*
 * Turns Base64 text into bytes, however the text is split between calls. decode() maps characters
 * to six-bit values and collects four in a quad; writeGroup() makes one to three bytes of them,
 * and append() copies these to the owner's buffer if they fit together. A group that does not fit
 * stays in the quad until the owner takes the output with getOutput() and calls again. end() must
 * follow the last text, since it releases a waiting group and a held CR.
 */
#include "foundation/stream/base64_decoder.h"

#include <cstring>

#include "foundation/base/exception.h"

namespace de::quorvel::nubex {

namespace {
// The pad value lies just past 0 to 63, so it can be stored in the quad beside real values; the
// two negative results are handled before storing.
const int kPad = 64;
const int kSkip = -1;
const int kBad = -2;

int sextetOf(char c)
{
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    switch (c) {
    case '+':
        return 62;
    case '/':
        return 63;
    case '=':
        return kPad;
    case '\t':
    case '\n':
    case '\r':
    case ' ':
        return kSkip;
    default:
        return kBad;
    }
}
}  // namespace

struct Base64Decoder::State {
    int state = 0;
    int flags;
    unsigned char quad[4] = {0, 0, 0, 0};
    int count = 0;
    char* output;
    int capacity;
    int filled = 0;
    bool crHeld = false;
};

Base64Decoder::Base64Decoder(char* output, int capacity, int flags)
{
    // A group yields at most three bytes plus a CR held from before, so four bytes of room take
    // any group once the buffer is empty.
    if (output == nullptr || flags < 0 || flags > 3 || capacity <= 3) {
        throw InvalidArgument("Base64Decoder: invalid argument");
    }
    mState.reset(new State());
    mState->flags = flags;
    mState->output = output;
    mState->capacity = capacity;
}

Base64Decoder::~Base64Decoder() = default;

int Base64Decoder::getState() const
{
    return mState->state;
}

char* Base64Decoder::getOutput(int& length)
{
    length = mState->filled;
    mState->filled = 0;
    return mState->output;
}

bool Base64Decoder::append(const unsigned char* bytes, int count)
{
    State& s = *mState;
    if (count > s.capacity - s.filled) {
        return false;
    }
    std::memcpy(s.output + s.filled, bytes, static_cast<size_t>(count));
    s.filled += count;
    return true;
}

// Moves the complete group of the quad to the output; fails on a malformed
// group (state 4) or when the output has no room (the group stays waiting).
bool Base64Decoder::writeGroup()
{
    State& s = *mState;
    const unsigned char* q = s.quad;
    if (q[0] == kPad || q[1] == kPad || (q[2] == kPad && q[3] != kPad)) {
        s.state = 4;
        return false;
    }
    // One pad leaves two bytes and two pads leave one: YWI= gives "ab", YQ== gives "a".
    int n = q[2] == kPad ? 1 : (q[3] == kPad ? 2 : 3);
    unsigned char bytes[3] = {
        static_cast<unsigned char>(q[0] << 2 | q[1] >> 4),
        static_cast<unsigned char>((q[1] & 15) << 4 | q[2] >> 2),
        static_cast<unsigned char>((q[2] & 3) << 6 | q[3]),
    };
    unsigned char out[6];
    int outCount = 0;
    // A local copy is changed, because the same group is decoded again if append() finds no room.
    bool crHeld = s.crHeld;
    for (int i = 0; i < n; ++i) {
        unsigned char b = bytes[i];
        if (!(s.flags & 1)) {
            out[outCount++] = b;
        } else if (crHeld) {
            if (b == '\n') {
                out[outCount++] = b;
                crHeld = false;
            } else if (b == '\r') {
                // In CR CR LF the first CR is written here and the second stays held, to be
                // dropped before the LF, which leaves CR LF.
                out[outCount++] = '\r';
            } else {
                out[outCount++] = '\r';
                out[outCount++] = b;
                crHeld = false;
            }
        } else if (b == '\r') {
            crHeld = true;
        } else {
            out[outCount++] = b;
        }
    }
    if (!append(out, outCount)) {
        return false;
    }
    s.crHeld = crHeld;
    s.count = 0;
    return true;
}

int Base64Decoder::decode(const char* text, int length)
{
    State& s = *mState;
    if (s.state >= 2 || length <= 0) {
        return 0;
    }
    if (s.count == 4 && !writeGroup()) {
        return 0;
    }
    int taken = 0;
    while (taken < length) {
        int v = sextetOf(text[taken]);
        if (v == kPad && s.count == 0) {
            s.state = 2;
            return taken + 1;
        }
        if (v == kSkip || (v == kBad && (s.flags & 2))) {
            ++taken;
            continue;
        }
        if (v == kBad) {
            s.state = 4;
            return taken;
        }
        ++taken;
        s.quad[s.count++] = static_cast<unsigned char>(v);
        if (s.count == 4) {
            // The state is set before writeGroup() so that a malformed group such as Y=== can
            // still change it to 4.
            if (v == kPad) {
                s.state = 2;
            }
            if (!writeGroup()) {
                break;
            }
        }
    }
    // A complete group waiting for room leaves the state at 0; one to three collected characters
    // make it 1.
    if (s.state == 0 && s.count >= 1 && s.count <= 3) {
        s.state = 1;
    } else if (s.state == 1 && (s.count == 0 || s.count == 4)) {
        s.state = 0;
    }
    return taken;
}

bool Base64Decoder::end()
{
    static const unsigned char kCr = '\r';
    State& s = *mState;
    if (s.state == 1 || s.state == 3 || s.state == 4) {
        return false;
    }
    // A padded group may still be waiting here, because decode() does nothing more once the state
    // is 2.
    if (s.count == 4 && !writeGroup()) {
        return false;
    }
    if (s.crHeld) {
        if (!append(&kCr, 1)) {
            return false;
        }
        s.crHeld = false;
    }
    s.state = 3;
    return true;
}

}  // namespace de::quorvel::nubex
