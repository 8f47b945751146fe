#pragma once
// The biometric data block (BDB) of ISO/IEC 19794-7 signature time series,
// versions 1.0 (" 10") and 2.0 ("020").
//
// Flag word (iFormat when writing, iFlags when reading):
//   0x100000  writing: X/Y scaling per metre (version 1.0); reading: X/Y
//             scaling counts per metre even with 0x200000
//   0x200000  reading: Y mirrored, X/Y scaling per millimetre
//   0x400000  writing, version 1.0 in CBEFF: Y not mirrored, scaling per
//             metre, no vendor data
//   0x800000  no vendor extended data (writing and reading)
#include <cstdint>

#include "sigformats/iso_io.h"

class KVDynSigReference;

const int kFlagPerMetre = 0x100000;
const int kFlagIsoConventions = 0x200000;
const int kFlagOwnCbeff = 0x400000;
const int kFlagNoVendorData = 0x800000;

inline bool isVersion1(int iFormat)
{
    return (iFormat & 0xF000) == 0x1000;
}

// Appends one BDB of signature index, or of all signatures with index -1
// (version 1.0: exactly one must exist). 0 or -1 (logged); throws
// std::bad_alloc when memory runs out.
int writeBDB(IsoOutput& out, const KVDynSigReference& reference, int index, int iFormat);
// Appends one representation (version 2.0) or representation body (1.0) of
// signature index (-1: signature 0). Throws CannotScale.
void writeRepresentation(IsoOutput& out, const KVDynSigReference& reference, int index,
                         int iFormat);

// Reads one BDB and adds a signature per representation (addSignature with
// flags 0, whose std::invalid_argument passes). timestamp goes to
// representations without a valid capture date. 0, -1 or -35 (no X, Y and
// F channels); throws IsoOutOfRange for data that ends early.
int readBDB(IsoInput& in, KVDynSigReference& reference, uint32_t timestamp, int iFlags);
