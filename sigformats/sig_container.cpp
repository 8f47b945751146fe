/*
 * Packs a reference or template into a container and unpacks it again. On saving, buildRecord
 * sizes and writes the inner record, zlib compresses it, protectPayload produces the output block,
 * and the 12 header bytes are filled in last. Loading checks the header, then runs
 * unprotectPayload and uncompress, and LoadBufferedDynSignature2 picks the parser from type and
 * magic. The magic written on saving records whether times are present, and the parsers depend on
 * it to know the vector layout.
 */
#include "sigformats/sig_container.h"

#include <zlib.h>

#include <climits>
#include <cstdint>

#include "sigformats/byte_order.h"
#include "sigformats/kv_dynsig_reference.h"
#include "sigformats/kv_dynsig_template.h"
#include "sigformats/mem_block.h"
#include "sigformats/payload_records.h"
#include "utility/lprintf.h"

namespace {
const int kHeaderSize = 12;
// Deflate turns a byte into at most 1032 bytes, so no payload inflates to
// more than this many times its length.
const int64_t kMaxInflateRatio = 1032;

// The same seven values are accepted by LoadBufferedDynSignature2, so a new magic has to be added
// in both places.
bool knownMagic(int magic)
{
    switch (magic) {
    case kMagicReferenceOld:
    case kMagicReference:
    case kMagicReferenceTimed:
    case kMagicTemplateShortOld:
    case kMagicTemplateOld:
    case kMagicTemplate:
    case kMagicTemplateTimed:
        return true;
    default:
        return false;
    }
}

// Builds the inner record of the source in a new block.
int buildRecord(const void* source, const unsigned char* options, int optionLength, int type,
                MemBlock& record, int* length, int* magic)
{
    static const char kName[] = "SaveBufferedDynSignature";
    bool withTimes = false;
    int64_t size;
    if (type == kTypeReference) {
        size = referenceRecordSize(static_cast<const KVDynSigReference*>(source), &withTimes);
        *magic = withTimes ? kMagicReferenceTimed : kMagicReference;
    } else {
        // The address of the local optionLength is passed because sizing may set it to 0 when the
        // options are absent or invalid. The writer below then gets the corrected length, which
        // keeps the bytes written equal to the size computed.
        size = templateRecordSize(static_cast<const KVDynSigTemplate*>(source), options,
                                  &optionLength, &withTimes);
        *magic = withTimes ? kMagicTemplateTimed : kMagicTemplate;
    }
    if (size < 0) {
        return -1;
    }
    // The size is computed in 64 bits and has to fit the int that allocate and the header use. A
    // size beyond that is logged as -1.
    if (size > INT_MAX || record.allocate(static_cast<int>(size)) != 0) {
        lprintf(1, "KV_Dynamic.%s(): cannot allocate %d Bytes\n", kName,
                static_cast<int>(size > INT_MAX ? -1 : size));
        return -6;
    }
    if (type == kTypeReference) {
        writeReferenceRecord(*static_cast<const KVDynSigReference*>(source), withTimes, record.get());
    } else {
        writeTemplateRecord(*static_cast<const KVDynSigTemplate*>(source), withTimes, options,
                            optionLength, record.get());
    }
    *length = static_cast<int>(size);
    return 0;
}
}  // namespace

// Returns 0, -1 for a bad type or source, -6 when memory cannot be had, -15 when compression
// fails, or the code from protectPayload. The pointer at out is set on success alone. The source
// must really be of the class that type names, since it arrives as a void pointer.
int SaveBufferedDynSignature(const void* source, const unsigned char* options, int optionLength,
                             unsigned char** out, int* outLength, int type)
{
    static const char kName[] = "SaveBufferedDynSignature";
    if (type != kTypeReference && type != kTypeTemplate) {
        lprintf(1, "KV_Dynamic.%s(): illegal Type submitted (%d)\n", kName, type);
        return -1;
    }
    int n = 0;
    int magic = 0;
    MemBlock compressed;
    uLongf compressedLength;
    {
        // The inner scope ends the life of the uncompressed record before the output block is
        // made.
        MemBlock record;
        int rc = buildRecord(source, options, optionLength, type, record, &n, &magic);
        if (rc != 0) {
            return rc;
        }
        // Deflate can enlarge data it cannot shrink, so the buffer gets 1 percent plus 12 bytes of
        // headroom: a 121-byte record gets 1 + 121 + 12 = 134 bytes.
        int64_t bound = int64_t{n} / 100 + n + 12;
        if (bound > INT_MAX || compressed.allocate(static_cast<int>(bound)) != 0) {
            lprintf(1, "KV_Dynamic.%s(): cannot allocate %lu Bytes\n", kName,
                    static_cast<unsigned long>(bound));
            return -6;
        }
        compressedLength = static_cast<uLongf>(bound);
        // compressedLength goes in as the capacity of the buffer and comes back as the number of
        // bytes produced.
        int z = compress(compressed.get(), &compressedLength, record.get(), static_cast<uLong>(n));
        if (z != Z_OK) {
            lprintf(1, "KV_Dynamic.%s(): compress() returns %d, 0x%x\n", kName, z, z);
            return -15;
        }
    }
    unsigned char* container = nullptr;
    int rc = protectPayload(compressed.get(), static_cast<int>(compressedLength), &container,
                            outLength, kHeaderSize);
    if (rc != 0) {
        return rc;
    }
    // protectPayload left these 12 bytes free. The header holds the length n before compression,
    // which the loader needs to size its buffer.
    writeLittle32(container, static_cast<uint32_t>(magic));
    writeLittle32(container + 4, static_cast<uint32_t>(n));
    writeLittle32(container + 8, static_cast<uint32_t>(compressedLength));
    *out = container;
    return 0;
}

int SaveBufferedReferenceDyn(const KVDynSigReference* reference, unsigned char** out,
                             int* outLength)
{
    return SaveBufferedDynSignature(reference, nullptr, 0, out, outLength, kTypeReference);
}

// Returns 0, -1 for a bad header or a size mismatch, -6 when memory cannot be had, -15 when
// inflating fails, or the code of unprotectPayload or the parser. At least 12 bytes are required,
// so the header reads stay inside the data.
int LoadBufferedDynSignature(const unsigned char* data, int len, void* target, int type)
{
    static const char kName[] = "LoadBufferedDynSignature";
    if (data == nullptr || len <= 11) {
        lprintf(2, "KV_Dynamic.%s(): empty Reference (pRefData = %p, iDataLength = %d\n", kName,
                static_cast<const void*>(data), len);
        return -1;
    }
    int magic = static_cast<int>(readLittle32(data));
    if (!knownMagic(magic)) {
        // The dispatcher knows no other magics either, so this call ends in -1 after logging the
        // type or magic.
        return LoadBufferedDynSignature2(data, len, target, type, magic);
    }
    // The original length decides an allocation: refuse what the payload
    // cannot inflate to before anything is allocated.
    int originalLength = static_cast<int>(readLittle32(data + 4));
    // With len 112 the payload has 100 bytes and the limit is 103200. A container of just 12 bytes
    // has a limit of 0, so no positive length passes. The 64-bit product cannot overflow.
    if (originalLength <= 0 || originalLength > int64_t{len - kHeaderSize} * kMaxInflateRatio) {
        lprintf(2, "KV_Dynamic.%s(): invalid original length (%d)\n", kName, originalLength);
        return -1;
    }
    MemBlock payload;
    int payloadLength = 0;
    unsigned char* plain = nullptr;
    int rc = unprotectPayload(data + kHeaderSize, len - kHeaderSize, &plain, &payloadLength);
    if (rc != 0) {
        return rc;
    }
    payload.adopt(plain);
    MemBlock record;
    if (record.allocate(originalLength) != 0) {
        return -6;
    }
    uLongf produced = static_cast<uLongf>(originalLength);
    int z = uncompress(record.get(), &produced, payload.get(), static_cast<uLong>(payloadLength));
    payload.reset();
    if (z != Z_OK) {
        lprintf(2, "KV_Dynamic.%s().uncompress returns %d, 0x%x\n", kName, z, z);
        return -15;
    }
    // uncompress reports an error when the data needs more room than given, so what remains to
    // catch here is data that inflates to less than the header promised.
    if (produced != static_cast<uLongf>(originalLength)) {
        lprintf(2, "KV_Dynamic.%s(): size mismatch (iOrgLen = %d, iIncompressedLength = %lu)\n",
                kName, originalLength, static_cast<unsigned long>(produced));
        return -1;
    }
    return LoadBufferedDynSignature2(record.get(), originalLength, target, type, magic);
}

int LoadBufferedReferenceDyn(const unsigned char* data, int len, KVDynSigReference* reference)
{
    return LoadBufferedDynSignature(data, len, reference, kTypeReference);
}

// Type and magic must agree: a template magic with the reference type is refused with -1, so the
// cast of target follows the type the caller stated.
int LoadBufferedDynSignature2(const unsigned char* record, int len, void* target, int type,
                              int magic)
{
    static const char kName[] = "LoadBufferedDynSignature2";
    if (type != kTypeReference && type != kTypeTemplate) {
        lprintf(2, "KV_Dynamic.%s(): unknown structure type (%d)\n", kName, type);
        return -1;
    }
    if (type == kTypeReference
        && (magic == kMagicReferenceOld || magic == kMagicReference || magic == kMagicReferenceTimed)) {
        return LoadBufferedDyn3Reference(record, len, static_cast<KVDynSigReference*>(target), type,
                                         magic);
    }
    if (type == kTypeTemplate
        && (magic == kMagicTemplateShortOld || magic == kMagicTemplateOld || magic == kMagicTemplate
            || magic == kMagicTemplateTimed)) {
        return LoadBufferedDyn3Template(record, len, static_cast<KVDynSigTemplate*>(target), type,
                                        magic);
    }
    lprintf(2, "KV_Dynamic.%s(): unknown structure type (%d) or Magic (%x)\n", kName, type, magic);
    return -1;
}
