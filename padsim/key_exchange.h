#pragma once
// The pad's side of the RSA key exchange (report 0x40 sub-commands 1, 2, 5
// and 4, status report 0x50) and the session key that encrypts pen data.
#include <cstdint>

#include "padsim/bytes.h"

namespace harvox::padsim {

class KeyExchange {
public:
    struct Options {
        int busyMs = 300;         // time the pad takes to make the session key
        int plaintextLength = 32; // length of the wrapped plaintext (16 and 48 are faults)
        bool emptyChunk = false;  // answer every key chunk with length 0
        int errorState = 0;       // not 0: key generation ends with states 0, 0, errorState
    };

    explicit KeyExchange(const Options& options) : mOptions(options) {}

    // A 0x40 message from the host; returns the result code (0 OK, 1 wrong
    // command, 0xFF wrong package).
    uint8_t command(const Bytes& message, uint32_t now);
    // The answer to a GET of report 0x40: the selected key chunk, or the
    // status (sub-command 3) before a key was made.
    Bytes chunkReport(uint32_t now) const;
    // Report 0x50: types, the three RSA states (0xFA while busy), last result.
    Bytes statusReport(uint32_t now) const;
    // The session key is made and may encrypt pen data.
    bool sessionReady(uint32_t now) const;
    const uint8_t* sessionKey() const { return mSessionKey; }
    // A session key was made and the pad takes it.
    bool keyUsable() const { return mKeyUsable; }

private:
    bool busy(uint32_t now) const { return mGenerated && now - mStarted < static_cast<uint32_t>(mOptions.busyMs); }
    void generate(uint32_t now);

    Options mOptions;
    uint8_t mTypes[2] = {0, 0};
    Bytes mExponent;
    Bytes mModulus;
    int mLastParameter = -1;  // parameter of the previous sub-command 2, -1 after others
    bool mGenerated = false;
    bool mFailed = false;     // the host's key could not wrap the session key
    uint32_t mStarted = 0;
    Bytes mWrapped;
    uint8_t mSessionKey[32] = {};
    bool mKeyUsable = false;
    int mChunk = -1;
    uint8_t mLastResult = 0;
};

}  // namespace harvox::padsim
