/*
 * Stores the pen samples of one signature with its capture settings, and guards the limits on
 * pressure, index and serial length. The throwing and the result-code accessors share the same
 * index check and fields. Loading and saving have no format code of their own: both wrap the
 * signature in a temporary KVDynSigReference and use its reader and writer.
 */
#include "sigformats/kv_dynsig_signature.h"

#include <cstring>
#include <utility>

#include "sigformats/kv_dynsig_reference.h"
#include "utility/lprintf.h"

KVDynSigSignature::KVDynSigSignature()
    : mDevice(0), mResolution(300), mSampleRate(0), mMaxPressure(0), mTimestamp(0)
{
    // The serial is a plain array, so without this its bytes would be indeterminate and could
    // reach getSerial.
    std::memset(mSerial, 0, sizeof mSerial);
}

// Drops the samples only; device, resolution, rate, pressure limit, timestamp and serial keep
// their values.
void KVDynSigSignature::clear()
{
    mVectors.clear();
}

void KVDynSigSignature::addVector(int x, int y, int pressure, int time)
{
    // Only the upper end is limited: 1500 is stored as 1023, while -5 stays -5.
    mVectors.push_back({x, y, pressure > kMaxPressure ? kMaxPressure : pressure, time});
}

bool KVDynSigSignature::indexValid(int index) const
{
    if (index >= 0 && index < getVectorCount()) {
        return true;
    }
    lprintf(2, "%s(%d), index out of bounds max (%d)\n", "KVDynSigSignature::getVector", index,
            getVectorCount());
    return false;
}

void KVDynSigSignature::getVector(int index, int& x, int& y, int& pressure, int& time) const
{
    // Checked before the outputs are written, so they keep their old values when this throws.
    if (!indexValid(index)) {
        throw SignatureOutOfRange{index};
    }
    const KVDynSigVector& v = mVectors[static_cast<size_t>(index)];
    x = v.x;
    y = v.y;
    pressure = v.pressure;
    time = v.time;
}

bool KVDynSigSignature::hasTimes() const
{
    // Without this test the loop would find nothing missing and report true for an empty
    // signature.
    if (mVectors.empty()) {
        return false;
    }
    for (const KVDynSigVector& v : mVectors) {
        if (v.time == -1) {
            return false;
        }
    }
    return true;
}

int KVDynSigSignature::getSerial(unsigned char* buf, int* len) const
{
    // A refused call leaves both buf and *len as they were.
    if (*len < kSerialSize) {
        lprintf(2, "%s(%p, %d), Buffer too small big, %d < %d\n", "KVDynSigSignature::getSerial",
                static_cast<void*>(buf), *len, *len, kSerialSize);
        return -14;
    }
    std::memcpy(buf, mSerial, kSerialSize);
    *len = kSerialSize;
    return 0;
}

int KVDynSigSignature::setSerial(const unsigned char* src, int len)
{
    // Both length checks come before the memset, so a refused length keeps the old serial. They
    // apply to a null source as well.
    if (len > kSerialSize) {
        lprintf(2, "%s(%p, %d), Serial too big, %d > %d\n", "KVDynSigSignature::setSerial",
                static_cast<const void*>(src), len, len, kSerialSize);
        return -14;
    }
    if (len < 0) {
        return -1;
    }
    std::memset(mSerial, 0, sizeof mSerial);
    if (src != nullptr) {
        std::memcpy(mSerial, src, static_cast<size_t>(len));
    }
    return 0;
}

int KVDynSigSignature::loadSignature2(const unsigned char* data, int len, int flags)
{
    // After a failed load the samples are gone, but the other fields still hold their earlier
    // values, since they are replaced only by the final move.
    clear();
    KVDynSigReference reference;
    int rc = reference.loadReference2(data, len, flags);
    if (rc != 0) {
        lprintf(3, "%s(%p, %d): cannot loadReference, rc %d\n", "KVDynSigSignature::loadSignature2",
                static_cast<const void*>(data), len, rc);
        return rc;
    }
    // A reference can hold none or several signatures; either is refused rather than taking the
    // first.
    if (reference.getSignatureCount() != 1) {
        lprintf(2, "%s(%p, %d), wrong number of signatures %d\n",
                "KVDynSigSignature::loadSignature2", static_cast<const void*>(data), len,
                reference.getSignatureCount());
        return -1;
    }
    *this = std::move(reference.getSignature(0));
    return 0;
}

int KVDynSigSignature::saveSignature2(int format, std::vector<unsigned char>& out) const
{
    KVDynSigReference reference;
    // Flags 0 lets a signature without vectors be saved. The rate and device checks cannot fail,
    // because the reference is still empty. The signature is copied, so this object stays
    // unchanged.
    reference.addSignature(*this, 0);
    return reference.saveReference2(format, out);
}

// The caller owns the new object and gives it back through destroy.
int KVDynSigSignature::create(KVDynSigSignature** out)
{
    *out = new KVDynSigSignature();
    return 0;
}

int KVDynSigSignature::destroy(KVDynSigSignature** p)
{
    // Deleting null does nothing and the pointer is nulled afterwards, so a second call with the
    // same variable is harmless.
    delete *p;
    *p = nullptr;
    return 0;
}

int KVDynSigSignature::getDeviceRc(int* out) const
{
    *out = mDevice;
    return 0;
}

int KVDynSigSignature::getResolutionRc(int* out) const
{
    *out = mResolution;
    return 0;
}

int KVDynSigSignature::getSampleRateRc(int* out) const
{
    *out = mSampleRate;
    return 0;
}

int KVDynSigSignature::getMaxPressureRc(int* out) const
{
    *out = mMaxPressure;
    return 0;
}

// The seconds are held unsigned and returned as int, so 3000000000 comes out as -1294967296;
// setTimestampRc turns that back into the same stored value.
int KVDynSigSignature::getTimestampRc(int* out) const
{
    *out = getTimestamp();
    return 0;
}

int KVDynSigSignature::getVectorCountRc(int* out) const
{
    *out = getVectorCount();
    return 0;
}

int KVDynSigSignature::getVectorRc(int index, int* x, int* y, int* pressure, int* time) const
{
    // On a bad index the four outputs are left untouched.
    if (!indexValid(index)) {
        return -1;
    }
    const KVDynSigVector& v = mVectors[static_cast<size_t>(index)];
    *x = v.x;
    *y = v.y;
    *pressure = v.pressure;
    *time = v.time;
    return 0;
}

int KVDynSigSignature::setDeviceRc(int device)
{
    setDevice(device);
    return 0;
}

int KVDynSigSignature::setResolutionRc(int resolution)
{
    setResolution(resolution);
    return 0;
}

int KVDynSigSignature::setSampleRateRc(int sampleRate)
{
    setSampleRate(sampleRate);
    return 0;
}

int KVDynSigSignature::setMaxPressureRc(int maxPressure)
{
    setMaxPressure(maxPressure);
    return 0;
}

int KVDynSigSignature::setTimestampRc(int timestamp)
{
    setTimestamp(timestamp);
    return 0;
}

int KVDynSigSignature::addVectorRc(int x, int y, int pressure, int time)
{
    // The pressure limit of addVector applies here too, without a result code to tell that a value
    // was lowered.
    addVector(x, y, pressure, time);
    return 0;
}
