#pragma once
// An ordered set of signatures of one writer on one device: every signature
// has the sample rate and device number of the first. The unit that is
// stored (saveReference2) and loaded (loadReference2), in the container
// format or as ISO/IEC 19794-7 data.
#include <vector>

#include "sigformats/kv_dynsig_signature.h"

class KVDynSigReference {
public:
    KVDynSigReference() = default;

    void clear();
    int clearRc();

    // Appends a copy. A sample rate or device number other than the first
    // signature's throws std::invalid_argument("KVDynSigReference::addSignature"),
    // and so does a signature without vectors when the low byte of flags is
    // not 0.
    void addSignature(const KVDynSigSignature& signature, int flags);
    // The same, taking the signature over.
    void addSignature(KVDynSigSignature&& signature, int flags);
    // The same checks (an empty signature is always refused); -1 instead of
    // the exception.
    int addSignatureRc(const KVDynSigSignature* signature);

    // A bad index throws std::invalid_argument("KVDynSigReference::getSignature").
    KVDynSigSignature& getSignature(int index);
    const KVDynSigSignature& getSignature(int index) const;
    int getSignatureRc(int index, const KVDynSigSignature** out) const;
    int getSignatureCount() const { return static_cast<int>(mSignatures.size()); }
    int getSignatureCountRc(int* out) const;
    // *out = 1 when there is a signature and every signature has times;
    // -1 for a null reference.
    static int hasTimesRc(const KVDynSigReference* reference, int* out);

    // iFlags: only the bits 0x100000, 0x200000 and 0x800000 (ISO reading).
    int loadReference2(const unsigned char* data, int len, int iFlags);
    // iFormat: 4 the container, otherwise an ISO format value
    // (KVFFIsoSaveReference2). out is replaced only on success.
    int saveReference2(int iFormat, std::vector<unsigned char>& out) const;

private:
    // Logs and returns false when the signature may not join.
    bool accepts(const KVDynSigSignature& signature, bool refuseEmpty) const;
    bool indexValid(int index) const;

    std::vector<KVDynSigSignature> mSignatures;
};
