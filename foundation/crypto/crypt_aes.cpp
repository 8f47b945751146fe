/*
 * Turns single 16-byte blocks into ciphertext or back, with the direction and key size fixed at
 * construction. The constructor checks both, init() expands the key into the schedule held in
 * State, and cryptBlock() reads that schedule until the destructor wipes it.
 */
#include "foundation/crypto/crypt_aes.h"

#include <tomcrypt.h>

#include "foundation/base/exception.h"
#include "foundation/base/mutex.h"

namespace de::quorvel::nubex {

namespace {
Mutex& registrationMutex()
{
    static Mutex mutex;
    return mutex;
}
}  // namespace

struct CryptAES::State {
    int direction;
    int keySize;
    bool keyed = false;
    symmetric_key schedule;
};

CryptAES::CryptAES(int direction, int keySize)
{
    if (direction != 0 && direction != 1) {
        throw InvalidArgument("CryptAES: invalid argument aDirection");
    }
    if (keySize != 16 && keySize != 24 && keySize != 32) {
        throw InvalidArgument("CryptAES: invalid argument aKeySize");
    }
    {
        // libtomcrypt's cipher table is shared by the whole process, so constructors on several
        // threads take turns; registering the same descriptor again finds its existing entry.
        MutexLock lock(registrationMutex());
        register_cipher(&aes_desc);
    }
    mState.reset(new State());
    mState->direction = direction;
    mState->keySize = keySize;
}

CryptAES::~CryptAES()
{
    zeromem(&mState->schedule, sizeof mState->schedule);
}

int CryptAES::getKeySize()
{
    return mState->keySize;
}

int CryptAES::init(const unsigned char* key)
{
    // The key must hold keySize bytes, as no length comes with it; 0 asks for the default number
    // of rounds.
    if (aes_setup(key, mState->keySize, 0, &mState->schedule) != CRYPT_OK) {
        // A failed rekeying also ends the use of the earlier key.
        mState->keyed = false;
        throw Exception("CryptAES::init(): ltc_aes_setup() failed");
    }
    mState->keyed = true;
    return 0;
}

int CryptAES::cryptBlock(unsigned char* out, const unsigned char* in)
{
    // Without a key schedule libtomcrypt would follow garbage pointers.
    if (!mState->keyed) {
        return CRYPT_ERROR;
    }
    if (mState->direction == 0) {
        return aes_ecb_encrypt(in, out, &mState->schedule);
    }
    return aes_ecb_decrypt(in, out, &mState->schedule);
}

}  // namespace de::quorvel::nubex
