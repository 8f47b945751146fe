#pragma once
// The crypt state of one message of an encrypted session: decrypts a whole
// request body, or encrypts an answer piece by piece (a streamed capture
// passes every chunk through the same state, so the counter runs on).
//
// Bytes on the wire before encoding: 0xFF 0xFF (Base64 only, first piece
// only), the 16-byte IV (first piece only), then the AES-256 counter-mode
// ciphertext of the plaintext; in dummy mode the IV is the placeholder
// "QXQXQXQXQXQXQXQX" and the data is the plaintext.
#include <memory>
#include <string>

#include "connector/http/api_http_server.h"
#include "connector/session/session_key.h"

namespace de::quorvel::nubex {
class CryptAES;
class OutputStream;
class StringOutputStream;
}

class SessionCrypt : public ResponseCrypt {
public:
    // The key must be initialised.
    explicit SessionCrypt(const SessionKey& key);
    ~SessionCrypt() override;

    SessionCrypt(const SessionCrypt&) = delete;
    SessionCrypt& operator=(const SessionCrypt&) = delete;

    // Prepares the state for a new message; false when no IV can be made.
    bool begin();
    // Decrypts a request body, or encrypts the next piece of an answer, in
    // place. False (logged) for data that cannot be decoded or decrypted.
    bool crypt(std::string& text) override;

    const std::string& encoding() const { return mEncoding; }

private:
    bool unwrapRequest(std::string& text);

    Logger* mLogger;
    std::string mEncoding;
    bool mServerToClient;
    bool mDummy;
    bool mFirst = true;
    std::unique_ptr<de::quorvel::nubex::CryptAES> mCipher;
    std::string mOutput;
    std::unique_ptr<de::quorvel::nubex::StringOutputStream> mOutputStream;
    std::unique_ptr<de::quorvel::nubex::OutputStream> mBlockStream;
};
