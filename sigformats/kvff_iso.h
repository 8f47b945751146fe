#pragma once
// Entry points between KVDynSigReference and the ISO/IEC 19794-7 readers
// and writers, plain or in CBEFF wrappers.
//
// Format values (saveReference2, KVFFIsoSaveReference2):
//   4                container (not here; KVDynSigReference writes it)
//   0x2000, 0x1000   plain BDB, version 2.0 or 1.0
//   0x2200, 0x1200   CBEFF format 2 around a version 2.0 or 1.0 BDB
//   0x2300, 0x1300   CBEFF format 3
//   0x2600, 0x1600   CBEFF format 6
//   1, 2, 3          short forms of 0x1200, 0x1300 and 0x1600
// plus the flag bits 0x100000, 0x400000 and 0x800000 (see iso_bdb.h).
//
// Result codes of the signature formats: 0 success; -1 invalid argument or
// refused data; -6 out of memory; -11 container encryption; -14 serial size;
// -15 damaged container; -35 ISO data without X, Y and F channels.

class KVDynSigReference;

// True when the data looks like ISO data (plain or wrapped) rather than a
// container.
bool KVFFIsoIsValid(const unsigned char* data, int len);
// Reads every signature of the ISO data into the reference (cleared first).
// Representations that differ in sample rate or device number throw the
// std::invalid_argument of KVDynSigReference::addSignature.
int KVFFIsoLoadReference2(const unsigned char* data, int len, KVDynSigReference* reference,
                          int iFlags);
// Writes the reference into a new memory block (MallocMemBlock; the caller
// releases it with _FreeMem).
int KVFFIsoSaveReference2(const KVDynSigReference* reference, unsigned char** dest, int* len,
                          int iFormat);
