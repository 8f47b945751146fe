#pragma once
// Thin wrappers around registry keys: ConstRegistryKey reads, RegistryKey
// also creates, writes and deletes, RegistryValue receives a value read.
// Nothing here throws (except std::bad_alloc): every operation returns one
// of the result codes below and keeps the system's error number of its last
// registry call for the caller's message.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/base/non_copyable.h"

typedef struct HxRegistryKey* HxRegKey;

namespace de::quorvel::nubex {

class SecurityAttributes;

// Result codes of every registry operation.
enum RegistryResult {
    kRegistryOk = 0,
    kRegistryInvalidArgument = 1,  // a null name, sub-key or text, an unknown root
    kRegistryNotFound = 2,         // error 2
    kRegistryNotOpen = 3,          // the key (or the parent key) is not open
    kRegistryAccessDenied = 4,     // error 5
    kRegistryBadData = 5,          // an unsupported type, odd string size, bad DWORD size, text not convertible
    kRegistryFailed = 6,           // any other error
};

class ConstRegistryKey : private NonCopyable {
public:
    // The predefined roots of setRoot.
    enum Root { kLocalMachine = 0, kCurrentUser = 1, kClassesRoot = 2 };

    ConstRegistryKey();
    virtual ~ConstRegistryKey();

    // Makes the key stand for a root (closing an opened key first); any
    // other number than 0, 1, 2 returns 1 and changes nothing.
    int setRoot(int root);

    // Opens parent\subKey for reading. The parent may be this key itself. A
    // failure leaves the key as it was.
    int open(const ConstRegistryKey& parent, const char* subKey);

    unsigned long getLastError() const { return mLastError; }

protected:
    enum State { kClosed = 0, kRoot = 1, kOpened = 2 };

    int openWith(const ConstRegistryKey& parent, const char* subKey, unsigned access);
    // Keeps error as the last error and maps it to a result code.
    int result(long error);
    // Takes over a handle just opened, closing the one held before.
    void adopt(HxRegKey handle);

    HxRegKey mHandle;
    unsigned long mLastError;
    State mState;

    friend class RegistryKey;
    friend class RegistryValue;
};

class RegistryKey : public ConstRegistryKey {
public:
    // Opens parent\subKey with all access.
    int openWritable(const ConstRegistryKey& parent, const char* subKey);

    // Opens parent\subKey with all access, creating it when missing;
    // *created tells whether it was made now. The keys' access is governed
    // by the permissions of the registry store, so the security attributes
    // (null for the default) are not applied.
    int create(const ConstRegistryKey& parent, const char* subKey, const SecurityAttributes* attributes,
               bool* created);

    // A string value (type 1) from text in the ANSI code page.
    int setStringValue(const char* name, const char* text);
    // A 32-bit value (type 4).
    int setDwordValue(const char* name, uint32_t value);
    // Deletes this key's sub-key, which must have no sub-keys of its own.
    int deleteSubKey(const char* subKey);

private:
    int setValue(const char* name, uint32_t type, const void* data, uint32_t size);
};

class RegistryValue : private NonCopyable {
public:
    // The types a value read may have; any other type is rejected.
    enum Type { kNothing = 0, kString = 1, kExpandString = 2, kBinary = 3, kDword = 4 };

    RegistryValue();
    ~RegistryValue();

    // Reads the named value of the key; the buffers are reused from one
    // query to the next.
    int query(const ConstRegistryKey& key, const char* name);

    // The text in the ANSI code page for types 1 and 2 (an expandable
    // string is not expanded), else null.
    const char* getString() const;
    int getType() const { return mType; }
    uint32_t getDword() const { return mDword; }
    unsigned long getLastError() const { return mLastError; }

private:
    int fail(long error);
    int readData(HxRegKey key, const char* name, uint32_t* type, uint32_t* size);

    int mType;
    uint32_t mDword;
    uint32_t mSize;
    std::vector<unsigned char> mData;  // its size is the capacity
    std::string mText;
    unsigned long mLastError;
};

}  // namespace de::quorvel::nubex
