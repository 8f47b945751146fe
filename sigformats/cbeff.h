#pragma once
// CBEFF wrappers (ISO/IEC 19785-3) around ISO/IEC 19794-7 BDBs, in the three
// patron formats the system numbers 2 (4-byte header), 3 (16-bit presence
// bitmap) and 6 (nested BIRs with a 24-bit presence bitmap). The BDB format
// owner is 257; its type is 2 or 3 for data written with the flag 0x400000
// (this system's conventions) and 14 otherwise. Readers pass the choice on
// to readBDB as the flag 0x200000.
#include <cstdint>

#include "sigformats/iso_io.h"

class KVDynSigReference;

const uint32_t kCbeffOwner = 257;
const uint32_t kCbeffTypeFormat2 = 2;
const uint32_t kCbeffTypeFormat3 = 3;
const uint32_t kCbeffTypeFormat6 = 6;
const uint32_t kCbeffTypeIso = 14;
// Format 6 BIRs nested deeper than this are refused as bad data.
const int kMaxCbeffDepth = 8;

// Each returns 0 or a negative code (logged); data that ends early throws
// IsoOutOfRange. The entry point passes timestamp 0 and depth 0.
int readCBEFF2(IsoInput& in, KVDynSigReference& reference, uint32_t timestamp, int flags);
int readCBEFF3(IsoInput& in, KVDynSigReference& reference, uint32_t timestamp, int flags);
int readCBEFF6(IsoInput& in, KVDynSigReference& reference, uint32_t timestamp, int depth, int flags);

// Each returns 0 or -1 (logged).
int writeCBEFF3(IsoOutput& out, const KVDynSigReference& reference, int iFormat);
int writeCBEFF6(IsoOutput& out, const KVDynSigReference& reference, int iFormat, int callerFormat);
int writeComplex1(IsoOutput& out, const KVDynSigReference& reference, int iFormat, int callerFormat);
int writeSimpleBIR(IsoOutput& out, const KVDynSigReference& reference, int index, int iFormat);
