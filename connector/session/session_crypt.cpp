/*
 * Encrypts answers piece by piece or decrypts a request, depending on the key's direction. begin
 * must come first: it sets up the framing and, for a real key, the block stream. crypt then pushes
 * each text through that stream into mOutput and swaps the result back to the caller. Requests are
 * decoded before the cipher, answers encoded after it.
 */
#include "connector/session/session_crypt.h"

#include <stdexcept>

#include "connector/session/session_codecs.h"
#include "foundation/crypto/block_decrypt_output_stream.h"
#include "foundation/crypto/block_encrypt_output_stream.h"
#include "foundation/crypto/crypt_aes.h"
#include "foundation/crypto/random.h"
#include "foundation/stream/string_output_stream.h"

using namespace de::quorvel::nubex;

namespace {

// Counter mode with the IV carried ahead of the data.
const int kCounterModeIvAhead = 4;
const char kDummyIv[] = "QXQXQXQXQXQXQXQX";
const size_t kIvSize = 16;
const char kMarker[] = "\xff\xff";

}  // namespace

SessionCrypt::SessionCrypt(const SessionKey& key)
    : mLogger(key.logger()),
      mEncoding(key.encoding()),
      mServerToClient(key.serverToClient()),
      mDummy(key.dummy()),
      mOutputStream(new StringOutputStream(mOutput))
{
    if (!mDummy) {
        mCipher.reset(new CryptAES(0, SessionKey::kKeySize));
        mCipher->init(key.key());
    }
}

// Defined here because the header only forward-declares the foundation types, and unique_ptr needs
// them complete to delete them.
SessionCrypt::~SessionCrypt() = default;

bool SessionCrypt::begin()
{
    mFirst = true;
    mOutput.clear();
    mBlockStream.reset();
    if (mServerToClient) {
        unsigned char iv[kIvSize];
        if (!mDummy && !sessionRandom().generate(iv, sizeof iv)) {
            logMessage(mLogger, "nubex::Random::generate() failed");
            return false;
        }
        // The marker enters mOutput before the IV, so the first piece reads marker, IV, data. It
        // is put there unencoded, and crypt encodes all three together.
        if (mEncoding == "Base64")
            mOutput.append(kMarker, 2);
        if (mDummy)
            mOutput.append(kDummyIv, kIvSize);
        else
            mBlockStream.reset(
                new BlockEncryptOutputStream(mOutputStream.get(), mCipher.get(), kCounterModeIvAhead, iv));
    } else if (!mDummy) {
        // No IV is passed: the stream takes it from the first 16 bytes of the request.
        mBlockStream.reset(
            new BlockDecryptOutputStream(mOutputStream.get(), mCipher.get(), kCounterModeIvAhead, nullptr));
    }
    return true;
}

bool SessionCrypt::unwrapRequest(std::string& text)
{
    if (mEncoding == "Base16") {
        if (!decodeBase16(text)) {
            logMessage(mLogger, "invalid Base16-encoded data");
            return false;
        }
    } else if (mEncoding == "Base64") {
        if (!decodeBase64(text, false)) {
            logMessage(mLogger, "invalid Base64-encoded data");
            return false;
        }
        if (mFirst) {
            // A text shorter than two bytes compares unequal too, so the erase below always has
            // both marker bytes to remove.
            if (text.compare(0, 2, kMarker, 2) != 0) {
                logMessage(mLogger, "data does not begin with 0xff 0xff");
                return false;
            }
            text.erase(0, 2);
        }
    }
    // A dummy first piece carries a placeholder IV; a real one's IV goes to
    // the block stream, which takes it however it arrives.
    if (mFirst && mDummy) {
        if (text.size() < kIvSize) {
            logMessage(mLogger, "missing IV");
            return false;
        }
        text.erase(0, kIvSize);
    }
    return true;
}

bool SessionCrypt::crypt(std::string& text)
{
    // A real key needs its block stream, which begin makes.
    if (!mDummy && !mBlockStream)
        return false;
    try {
        if (!mServerToClient && !unwrapRequest(text))
            return false;
        // Marker and placeholder IV are expected once per message; later request pieces are
        // decoded without looking for them.
        mFirst = false;
        if (mDummy)
            mOutput += text;
        else
            mBlockStream->write(text.data(), static_cast<int>(text.size()));
        // The swap hands out the result, and the clear drops the old input, which would otherwise
        // precede the next piece. The block stream is left alone, so its counter continues.
        text.swap(mOutput);
        mOutput.clear();
        // Each piece is encoded on its own, so every Base64 chunk has its own padding and can be
        // decoded separately.
        if (mServerToClient) {
            if (mEncoding == "Base16")
                encodeBase16(text);
            else if (mEncoding == "Base64")
                text = encodeBase64(text);
        }
        return true;
    } catch (const std::runtime_error& e) {
        logMessage(mLogger, "crypt(): %s", e.what());
        return false;
    }
}
