/*
 * Wraps the calls of the registry store so that each operation yields a small result code and the
 * store's error number stays readable. Keys are opened relative to a parent key and hold either a
 * root handle, which is borrowed, or an opened one, which they close. Arguments are checked first,
 * then whether the key is open, and neither check touches the last error. A value is read through
 * a buffer that grows on demand and is kept for the next query, then checked and converted by its
 * type.
 */
#include "foundation/base/registry.h"

#include <cstring>

#include "platform/text/ansi_codepage.h"
#include "platform/base/error_numbers.h"
#include "platform/registry/registry_store.h"
#include "platform/registry/registry_text.h"

namespace de::quorvel::nubex {

namespace {

// The system's number for text that has no translation.
const unsigned long kNoUnicodeTranslation = 1113;

// Numbers without a case of their own, HX_ERROR_MORE_DATA among them, end as kRegistryFailed; the
// exact number is left to mLastError.
int resultOf(long error)
{
    switch (error) {
    case HX_ERROR_SUCCESS:
        return kRegistryOk;
    case HX_ERROR_FILE_NOT_FOUND:
        return kRegistryNotFound;
    case HX_ERROR_ACCESS_DENIED:
        return kRegistryAccessDenied;
    default:
        return kRegistryFailed;
    }
}

bool toWide(const char* text, std::u16string* wide)
{
    return platform::ansiToUtf16(text, std::strlen(text), wide);
}

}  // namespace

ConstRegistryKey::ConstRegistryKey() : mHandle(nullptr), mLastError(0), mState(kClosed) {}

ConstRegistryKey::~ConstRegistryKey()
{
    // A root handle comes from hx_reg_root and is not this object's to close.
    if (mState == kOpened) {
        hx_reg_close_key(mHandle);
    }
}

int ConstRegistryKey::setRoot(int root)
{
    if (root < kLocalMachine || root > kClassesRoot) {
        return kRegistryInvalidArgument;
    }
    if (mState == kOpened) {
        hx_reg_close_key(mHandle);
    }
    mHandle = hx_reg_root(root);
    mState = kRoot;
    return kRegistryOk;
}

int ConstRegistryKey::open(const ConstRegistryKey& parent, const char* subKey)
{
    return openWith(parent, subKey, HX_REG_ACCESS_READ);
}

int ConstRegistryKey::openWith(const ConstRegistryKey& parent, const char* subKey, unsigned access)
{
    if (subKey == nullptr) {
        return kRegistryInvalidArgument;
    }
    if (parent.mState == kClosed) {
        return kRegistryNotOpen;
    }
    // Opened into a local first: the parent may be this key, whose handle must stay open during
    // the call, and a failure must not lose the old one.
    HxRegKey handle = nullptr;
    const long error = hx_reg_open_key(parent.mHandle, subKey, access, &handle);
    if (error == HX_ERROR_SUCCESS) {
        adopt(handle);
    }
    return result(error);
}

int ConstRegistryKey::result(long error)
{
    mLastError = static_cast<unsigned long>(error);
    return resultOf(error);
}

void ConstRegistryKey::adopt(HxRegKey handle)
{
    if (mState == kOpened) {
        hx_reg_close_key(mHandle);
    }
    mHandle = handle;
    mState = kOpened;
}

int RegistryKey::openWritable(const ConstRegistryKey& parent, const char* subKey)
{
    return openWith(parent, subKey, HX_REG_ACCESS_ALL);
}

int RegistryKey::create(const ConstRegistryKey& parent, const char* subKey, const SecurityAttributes*,
                        bool* created)
{
    // Set before the checks, so that each early return and a failed call leave it false.
    if (created != nullptr) {
        *created = false;
    }
    if (subKey == nullptr) {
        return kRegistryInvalidArgument;
    }
    if (parent.mState == kClosed) {
        return kRegistryNotOpen;
    }
    HxRegKey handle = nullptr;
    int isNew = 0;
    const long error = hx_reg_create_key(parent.mHandle, subKey, HX_REG_ACCESS_ALL, &handle, &isNew);
    if (error == HX_ERROR_SUCCESS) {
        adopt(handle);
        if (created != nullptr) {
            *created = isNew != 0;
        }
    }
    return result(error);
}

int RegistryKey::setStringValue(const char* name, const char* text)
{
    std::string bytes;
    if (name == nullptr || text == nullptr) {
        return kRegistryInvalidArgument;
    }
    if (mState == kClosed) {
        return kRegistryNotOpen;
    }
    // No registry call has failed here, so the error number is supplied by hand.
    if (!harvox::platform::encodeRegistryString(text, &bytes)) {
        mLastError = kNoUnicodeTranslation;
        return kRegistryBadData;
    }
    return setValue(name, HX_REG_SZ, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

int RegistryKey::setDwordValue(const char* name, uint32_t value)
{
    if (name == nullptr) {
        return kRegistryInvalidArgument;
    }
    if (mState == kClosed) {
        return kRegistryNotOpen;
    }
    // Lowest byte first whatever the host's order: 0x01020304 is stored as 04 03 02 01.
    const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value >> 16),
                                    static_cast<unsigned char>(value >> 24)};
    return setValue(name, HX_REG_DWORD, bytes, sizeof bytes);
}

int RegistryKey::setValue(const char* name, uint32_t type, const void* data, uint32_t size)
{
    return result(hx_reg_set_value(mHandle, name, type, data, size));
}

int RegistryKey::deleteSubKey(const char* subKey)
{
    if (subKey == nullptr) {
        return kRegistryInvalidArgument;
    }
    if (mState == kClosed) {
        return kRegistryNotOpen;
    }
    return result(hx_reg_delete_key(mHandle, subKey));
}

RegistryValue::RegistryValue() : mType(kNothing), mDword(0), mSize(0), mLastError(0) {}

RegistryValue::~RegistryValue() = default;

// The pointer is into mText, so the next query that gets past its checks, or the end of this
// object, makes it invalid.
const char* RegistryValue::getString() const
{
    return (mType == kString || mType == kExpandString) ? mText.c_str() : nullptr;
}

int RegistryValue::fail(long error)
{
    mLastError = static_cast<unsigned long>(error);
    return resultOf(error);
}

// Reads into the data buffer; without a buffer (or an empty one) the call
// only learns the type and size, which counts as "more data" when there is
// something to read.
int RegistryValue::readData(HxRegKey key, const char* name, uint32_t* type, uint32_t* size)
{
    unsigned char* buffer = mData.empty() ? nullptr : mData.data();
    *size = static_cast<uint32_t>(mData.size());
    const long error = hx_reg_query_value(key, name, type, buffer, size);
    // Without a buffer the store reports success for a size inquiry. Turning that into "more data"
    // sends query on to the real read; a value of size 0 has nothing more to read and stays a
    // success.
    if (error == HX_ERROR_SUCCESS && buffer == nullptr && *size > 0) {
        return HX_ERROR_MORE_DATA;
    }
    return static_cast<int>(error);
}

// Tries the buffer left from earlier queries first and asks the store a second time only if that
// one is too small. mType is set last, so a read that fails on the way leaves kNothing.
int RegistryValue::query(const ConstRegistryKey& key, const char* name)
{
    std::u16string wide;
    if (name == nullptr) {
        return kRegistryInvalidArgument;
    }
    // Only checks that the name can be converted; the store calls below get name itself.
    if (!toWide(name, &wide)) {
        mLastError = kNoUnicodeTranslation;
        return kRegistryFailed;
    }
    if (key.mState == ConstRegistryKey::kClosed) {
        return kRegistryNotOpen;
    }
    // Done after the checks above, so a query refused by them keeps the value read before.
    mType = kNothing;
    mDword = 0;
    mSize = 0;
    mText.clear();

    uint32_t type = 0;
    uint32_t size = 0;
    long error = readData(key.mHandle, name, &type, &size);
    // A DWORD that found no room is read straight into mDword, and mData need not grow for it.
    if (error == HX_ERROR_MORE_DATA && type == HX_REG_DWORD) {
        if (size != 4) {
            return fail(error);
        }
        error = hx_reg_query_value(key.mHandle, name, &type, &mDword, &size);
        // The value may have changed between the two calls, so its type and size are checked
        // again.
        if (error != HX_ERROR_SUCCESS || type != HX_REG_DWORD || size != 4) {
            mLastError = static_cast<unsigned long>(error);
            return kRegistryFailed;
        }
        mType = kDword;
        mSize = 4;
        return fail(HX_ERROR_SUCCESS);
    }
    if (error == HX_ERROR_MORE_DATA) {
        // A separate buffer, swapped in only on success, keeps the old one if the read fails. A
        // value that grew since the first call fails here too and is not tried again.
        std::vector<unsigned char> fresh(size);
        error = hx_reg_query_value(key.mHandle, name, &type, fresh.empty() ? nullptr : fresh.data(), &size);
        if (error == HX_ERROR_SUCCESS) {
            mData.swap(fresh);
        }
    }
    if (error != HX_ERROR_SUCCESS) {
        return fail(error);
    }
    mSize = size;
    mLastError = 0;
    switch (type) {
    case HX_REG_SZ:
    case HX_REG_EXPAND_SZ:
        // UTF-16 units take two bytes, so an odd size cannot be whole text.
        if (size % 2 != 0) {
            return kRegistryBadData;
        }
        // The size test comes first because size - 2 would wrap for an empty value. Six bytes
        // holding "abc" without a NUL grow to 8 here, and the decoder below gets 8 - 2 = 6.
        if (size == 0 || mData[size - 2] != 0 || mData[size - 1] != 0) {
            // Terminate a string stored without its NUL unit.
            if (size + 2 > mData.size()) {
                mData.resize(size + 2);
            }
            mData[size] = 0;
            mData[size + 1] = 0;
            mSize = size + 2;
        }
        if (!harvox::platform::decodeRegistryString(mData.data(), mSize - 2, &mText)) {
            mLastError = kNoUnicodeTranslation;
            return kRegistryBadData;
        }
        break;
    case HX_REG_DWORD:
        // Reached when the kept buffer was large enough for the first read; a wrong size is then
        // bad data, with a last error of 0.
        if (size != 4) {
            return kRegistryBadData;
        }
        std::memcpy(&mDword, mData.data(), 4);
        break;
    case HX_REG_BINARY:
        break;
    default:
        return kRegistryBadData;
    }
    mType = static_cast<int>(type);
    return kRegistryOk;
}

}  // namespace de::quorvel::nubex
