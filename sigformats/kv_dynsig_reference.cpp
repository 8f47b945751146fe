/*
 * Keeps a list of signatures that agree in sample rate and device, and converts it to and from
 * bytes. The add methods pass through accepts, which compares a newcomer with the first entry;
 * they differ in whether a refusal becomes an exception or -1. Loading empties the list, then
 * picks the ISO or the container reader by looking at the data. Saving picks the writer from the
 * format number and copies the block it returns into the caller's vector.
 */
#include "sigformats/kv_dynsig_reference.h"

#include <stdexcept>
#include <utility>

#include "sigformats/kvff_iso.h"
#include "sigformats/mem_block.h"
#include "sigformats/sig_container.h"
#include "utility/lprintf.h"

namespace {
const char kAdd[] = "KVDynSigReference::addSignature";
const char kGet[] = "KVDynSigReference::getSignature";
const char kLoad[] = "KVDynSigReference::loadReference2";
const char kSave[] = "KVDynSigReference::saveReference2";
const int kLoadFlags = 0x100000 | 0x200000 | 0x800000;
const int kContainerFormat = 4;
const int kUnsupportedFormat = 5;
}  // namespace

void KVDynSigReference::clear()
{
    mSignatures.clear();
}

int KVDynSigReference::clearRc()
{
    clear();
    return 0;
}

// Comparing with the first entry is enough, because the later ones were compared with it when they
// joined. An empty list takes a signature of any rate and device, which then sets the values for
// the rest.
bool KVDynSigReference::accepts(const KVDynSigSignature& signature, bool refuseEmpty) const
{
    if (!mSignatures.empty()) {
        const KVDynSigSignature& first = mSignatures.front();
        if (signature.getSampleRate() != first.getSampleRate()) {
            lprintf(2, "%s(): SampleRate does not match, %d != %d\n", kAdd,
                    signature.getSampleRate(), first.getSampleRate());
            return false;
        }
        if (signature.getDevice() != first.getDevice()) {
            lprintf(2, "%s(): Device does not match, %d != %d\n", kAdd, signature.getDevice(),
                    first.getDevice());
            return false;
        }
    }
    if (refuseEmpty && signature.getVectorCount() == 0) {
        lprintf(2, "%s(): Empty signature, %d vectors\n", kAdd, signature.getVectorCount());
        return false;
    }
    return true;
}

void KVDynSigReference::addSignature(const KVDynSigSignature& signature, int flags)
{
    // Only the low byte counts: flags 0x100 still lets an empty signature in, flags 1 does not.
    if (!accepts(signature, (flags & 0xFF) != 0)) {
        throw std::invalid_argument(kAdd);
    }
    mSignatures.push_back(signature);
}

void KVDynSigReference::addSignature(KVDynSigSignature&& signature, int flags)
{
    // Checked before the move, so a refused signature stays intact with the caller.
    if (!accepts(signature, (flags & 0xFF) != 0)) {
        throw std::invalid_argument(kAdd);
    }
    mSignatures.push_back(std::move(signature));
}

int KVDynSigReference::addSignatureRc(const KVDynSigSignature* signature)
{
    if (!accepts(*signature, true)) {
        return -1;
    }
    mSignatures.push_back(*signature);
    return 0;
}

bool KVDynSigReference::indexValid(int index) const
{
    if (index >= 0 && index < getSignatureCount()) {
        return true;
    }
    lprintf(2, "%s(): index out of bounds, 0 <= %d < %d\n", kGet, index, getSignatureCount());
    return false;
}

// The reference points into the vector, so a later add or clear can invalidate it. A rate or
// device changed through it is not compared with the other entries again.
KVDynSigSignature& KVDynSigReference::getSignature(int index)
{
    if (!indexValid(index)) {
        throw std::invalid_argument(kGet);
    }
    return mSignatures[static_cast<size_t>(index)];
}

const KVDynSigSignature& KVDynSigReference::getSignature(int index) const
{
    if (!indexValid(index)) {
        throw std::invalid_argument(kGet);
    }
    return mSignatures[static_cast<size_t>(index)];
}

int KVDynSigReference::getSignatureRc(int index, const KVDynSigSignature** out) const
{
    if (!indexValid(index)) {
        *out = nullptr;
        return -1;
    }
    *out = &mSignatures[static_cast<size_t>(index)];
    return 0;
}

int KVDynSigReference::getSignatureCountRc(int* out) const
{
    *out = getSignatureCount();
    return 0;
}

int KVDynSigReference::hasTimesRc(const KVDynSigReference* reference, int* out)
{
    if (reference == nullptr) {
        return -1;
    }
    // Starting from the emptiness test makes a reference without signatures report 0 rather than
    // 1.
    bool all = !reference->mSignatures.empty();
    for (const KVDynSigSignature& signature : reference->mSignatures) {
        all = all && signature.hasTimes();
    }
    *out = all ? 1 : 0;
    return 0;
}

int KVDynSigReference::loadReference2(const unsigned char* data, int len, int iFlags)
{
    // Comes before the flag check, so a call refused for its flags also leaves the reference
    // empty.
    clear();
    if ((iFlags & ~kLoadFlags) != 0) {
        lprintf(3, "%s(%p, %d, 0x%x): invalid argument iFlags\n", kLoad,
                static_cast<const void*>(data), len, iFlags);
        return -1;
    }
    int rc;
    // The ISO test goes first and whatever it does not recognise is handed to the container
    // reader, so the result code for unknown data comes from there. The flags reach the ISO reader
    // only.
    if (KVFFIsoIsValid(data, len)) {
        rc = KVFFIsoLoadReference2(data, len, this, iFlags);
        if (rc != 0) {
            lprintf(3, "%s(%p, %d, 0x%x): KVFFIsoLoadReference2() failed, rc %d\n", kLoad,
                    static_cast<const void*>(data), len, iFlags, rc);
        }
        return rc;
    }
    rc = LoadBufferedReferenceDyn(data, len, this);
    if (rc != 0) {
        lprintf(3, "%s(%p, %d, %d): LoadBufferedReferenceDyn() failed, rc %d\n", kLoad,
                static_cast<const void*>(data), len, iFlags, rc);
    }
    return rc;
}

int KVDynSigReference::saveReference2(int iFormat, std::vector<unsigned char>& out) const
{
    // Refuses bit 21 and bits 24 to 31, which includes every negative value. Bits 20, 22 and 23
    // pass.
    if ((static_cast<unsigned>(iFormat) & 0xff200000u) != 0) {
        lprintf(3, "%s(%p, %d, 0x%x): invalid argument iFormat\n", kSave, nullptr, 0, iFormat);
        return -1;
    }
    unsigned char* block = nullptr;
    int length = 0;
    int rc;
    // The low 20 bits choose the writer, so 0x100004 still means the container. The ISO writer
    // gets the whole value, with the upper bits in it.
    switch (iFormat & 0xFFFFF) {
    case kContainerFormat:
        rc = SaveBufferedReferenceDyn(this, &block, &length);
        if (rc < 0) {
            lprintf(2, "%s(): SaveBufferedReferenceDyn returns %d\n", kSave, rc);
        }
        break;
    case kUnsupportedFormat:
        lprintf(2, "%s(): unsupported format 0x%x\n", kSave, iFormat);
        return -1;
    default:
        rc = KVFFIsoSaveReference2(this, &block, &length, iFormat);
        if (rc < 0) {
            lprintf(2, "%s(): KVFFIsoSaveReference2() returns %d\n", kSave, rc);
        }
        break;
    }
    // Unlike in loading, only a negative code is a failure here; a positive one counts as success
    // and is returned to the caller unchanged.
    if (rc < 0) {
        return rc;
    }
    // The block belongs to this method once the writer succeeds: its bytes are copied out first,
    // then it is released.
    out.assign(block, block + length);
    _FreeMem(&block);
    return rc;
}
