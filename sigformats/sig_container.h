#pragma once
// The system's own container for references and templates: a 12-byte
// little-endian header {magic, original length, compressed length} and the
// zlib-compressed inner record, of which a part is encrypted once the
// compressed data reaches 200 bytes. Output blocks come from MallocMemBlock
// and are released by the caller with _FreeMem.
//
// The AES-256 key of the encrypted part is a setting: the environment
// variable HARVOX_CONTAINER_KEY holds it as 64 hexadecimal digits; without
// it the key every earlier container was written with is used.
class KVDynSigReference;

// Reads a container into a reference (type 1) or a template (type 2; target
// is then a KVDynSigTemplate).
int LoadBufferedDynSignature(const unsigned char* data, int len, void* target, int type);
int LoadBufferedReferenceDyn(const unsigned char* data, int len, KVDynSigReference* reference);
// Dispatches a decompressed inner record by type and magic.
int LoadBufferedDynSignature2(const unsigned char* record, int len, void* target, int type,
                              int magic);

// Writes a reference (type 1) or a template (type 2, with optional option
// bytes) as a container into a new block.
int SaveBufferedDynSignature(const void* source, const unsigned char* options, int optionLength,
                             unsigned char** out, int* outLength, int type);
int SaveBufferedReferenceDyn(const KVDynSigReference* reference, unsigned char** out,
                             int* outLength);

// The payload after the header: the compressed data, with its middle part
// encrypted when it has 200 bytes or more. protectPayload leaves headerSize
// bytes in front of it for the caller.
int protectPayload(const unsigned char* compressed, int n, unsigned char** out, int* outLength,
                   int headerSize);
int unprotectPayload(const unsigned char* payload, int len, unsigned char** out, int* outLength);
