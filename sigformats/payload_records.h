#pragma once
// The inner records of the signature container: a reference record
// (structure type 1) and a template record (structure type 2), with their
// writers and readers, and the check of a template's option records.
// Numbers are big-endian.
#include <cstdint>

class KVDynSigReference;
class KVDynSigTemplate;

// Magic numbers of the container: structure type, record variant and times.
const int kMagicReferenceOld = 0x04111998;
const int kMagicReference = 0x07111998;
const int kMagicReferenceTimed = 0x17062012;
const int kMagicTemplateShortOld = 0x05111998;
const int kMagicTemplateOld = 0x08111998;
const int kMagicTemplate = 0x17020500;
const int kMagicTemplateTimed = 0x18062012;

const int kTypeReference = 1;
const int kTypeTemplate = 2;

// Size of the record of the reference, or -1 (logged) when there is none to
// write. *withTimes tells whether the vectors carry times.
int64_t referenceRecordSize(const KVDynSigReference* reference, bool* withTimes);
void writeReferenceRecord(const KVDynSigReference& reference, bool withTimes, unsigned char* out);

// Size of the record of the template with the given option bytes, or -1
// (logged) when the template may not be written. *optionLength becomes 0
// when the options do not pass checkOptions.
int64_t templateRecordSize(const KVDynSigTemplate* tmpl, const unsigned char* options,
                           int* optionLength, bool* withTimes);
void writeTemplateRecord(const KVDynSigTemplate& tmpl, bool withTimes, const unsigned char* options,
                         int optionLength, unsigned char* out);

// Readers: 0, -1 for a wrong structure type, -15 for a damaged or short
// record. Signatures read before a failure stay in the reference.
int LoadBufferedDyn3Reference(const unsigned char* record, int len, KVDynSigReference* reference,
                              int type, int magic);
int LoadBufferedDyn3Template(const unsigned char* record, int len, KVDynSigTemplate* tmpl, int type,
                             int magic);

// 0 when the bytes are a valid sequence of option records, else -1 (logged
// under the given name).
int checkOptions(const unsigned char* options, int len, const char* name);
