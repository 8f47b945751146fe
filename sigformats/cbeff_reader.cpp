/*
 * Unwraps the three patron formats and hands each BDB it accepts to readBDB, with a timestamp and
 * flags gathered on the way down. Format 2 and 3 headers lead to one BDB; a format 6 BIR may hold
 * a BDB and children of all three formats, so readCBEFF6 and readChild call each other. Timestamp
 * and flags go by value: what a header changes reaches its own BDB and children but not the
 * caller. Fields must be consumed in stream order, even those with no use here, or the next read
 * starts at the wrong octet.
 */
#include <cstring>

#include "sigformats/cbeff.h"
#include "sigformats/iso_bdb.h"
#include "sigformats/iso_date.h"
#include "utility/lprintf.h"

namespace {

int wrongOwner(const char* name, uint32_t owner)
{
    lprintf(2, "%s(): bad data, wrong format owner (%u)\n", name, owner);
    return -1;
}

int wrongType(const char* name, uint32_t type)
{
    lprintf(2, "%s(): bad data, wrong format type (%u)\n", name, type);
    return -1;
}

// Two BCD digits; -1 when a nibble is not 0-9.
int bcd(uint32_t byte)
{
    // 0x59 splits into 5 and 9 and gives 59; 0x5A has the low nibble 10 and gives -1.
    uint32_t high = byte >> 4, low = byte & 15;
    return high > 9 || low > 9 ? -1 : static_cast<int>(high * 10 + low);
}

// The BDB_creation_date of format 3: 0, or -1 when it does not parse.
int readBcdDate(IsoInput& in, uint32_t& timestamp)
{
    static const char kName[] = "readCBEFF3";
    // Century, year, month, day, hour, minute and second: 0x20 0x23 in front gives 20 * 100 + 23 =
    // 2023.
    int digits[7];
    bool ok = true;
    for (int& d : digits) {
        d = bcd(in.u8());
        ok = ok && d >= 0;
    }
    if (!ok) {
        lprintf(2, "%s(): bad data, cannot parse BDB_creation_date\n", kName);
        return -1;
    }
    IsoDate date{digits[0] * 100 + digits[1], digits[2], digits[3], digits[4], digits[5], digits[6]};
    // Unlike a bad digit, a date that dateToTimestamp rejects is only logged, and the BDB is still
    // read.
    if (!dateToTimestamp(&timestamp, date)) {
        lprintf(2, "%s(): bad data, BDB_creation_date out of range\n", kName);
    }
    return 0;
}

// The bdbCreationDate of format 6: 0, or -1 when it does not parse and the
// data follows the ISO conventions.
int readTextDate(IsoInput& in, uint32_t& timestamp, int flags)
{
    static const char kName[] = "readCBEFF6";
    const uint32_t length = in.u8();
    if (length != 8 && length != 11 && length != 13 && length != 15) {
        lprintf(2, "%s(): invalid length %u for bdbCreationDate\n", kName, length);
        return -1;
    }
    // A short date overwrites the front and leaves zeros for the rest: 20231114T09 becomes
    // 20231114T090000. The longest length, 15, leaves the terminator in place.
    char text[16] = "00000000T000000";
    std::memcpy(text, in.bytes(length), length);
    bool parses = text[8] == 'T';
    for (int i = 0; i < 15; ++i) {
        parses = parses && (i == 8 || (text[i] >= '0' && text[i] <= '9'));
    }
    if (!parses) {
        if (flags & kFlagIsoConventions) {
            lprintf(2, "%s(): bad data, cannot parse bdbCreationDate\n", kName);
            return -1;
        }
        // timestamp keeps the value the caller passed in.
        lprintf(3, "%s(): ignoring invalid bdbCreationDate\n", kName);
        return 0;
    }
    auto number = [&](int from, int count) {
        int value = 0;
        for (int i = from; i < from + count; ++i) {
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    IsoDate date{number(0, 4), number(4, 2), number(6, 2), number(9, 2), number(11, 2), number(13, 2)};
    if (!dateToTimestamp(&timestamp, date)) {
        lprintf(2, "%s(): bad data, bdbCreationDate out of range\n", kName);
    }
    return 0;
}

// Skips a field of a length prefix of the given size and what it counts.
void skipCounted(IsoInput& in, int prefixSize)
{
    // Wide enough for a 32-bit count above 0x7FFFFFFF to stay positive.
    int64_t length = prefixSize == 1 ? in.u8() : prefixSize == 2 ? in.u16() : in.u32();
    in.skip(length);
}

}  // namespace

int readCBEFF2(IsoInput& in, KVDynSigReference& reference, uint32_t timestamp, int flags)
{
    static const char kName[] = "readCBEFF2";
    const uint32_t owner = in.u16();
    const uint32_t type = in.u16();
    if (owner != kCbeffOwner) {
        return wrongOwner(kName, owner);
    }
    // Type 14 turns the ISO conventions on for the BDB; type 2 is accepted only while no outer
    // header or caller has turned them on.
    if (type == kCbeffTypeIso) {
        return readBDB(in, reference, timestamp, flags | kFlagIsoConventions);
    }
    if (type == kCbeffTypeFormat2 && !(flags & kFlagIsoConventions)) {
        return readBDB(in, reference, timestamp, flags);
    }
    return wrongType(kName, type);
}

int readCBEFF3(IsoInput& in, KVDynSigReference& reference, uint32_t timestamp, int flags)
{
    static const char kName[] = "readCBEFF3";
    const uint32_t bitmap = in.u16();
    const uint32_t owner = in.u16();
    const uint32_t type = in.u16();
    if (owner != kCbeffOwner) {
        return wrongOwner(kName, owner);
    }
    if (type == kCbeffTypeIso) {
        flags |= kFlagIsoConventions;
    } else if (type != kCbeffTypeFormat3 || (flags & kFlagIsoConventions)) {
        return wrongType(kName, type);
    }
    if (bitmap & 0x0003) {
        lprintf(2, "%s(): bad data, reserved bits are set in presence bitmap (0x%.4x)\n", kName,
                bitmap);
        return -1;
    }
    // The bits run from high to low because the fields follow each other in that order in the
    // data.
    static const struct {
        uint32_t bit;
        int size;
    } kSkipped[] = {{0x8000, 3}, {0x4000, 1}, {0x1000, 1}, {0x0800, 4}, {0x0400, 1},
                    {0x0200, 1}, {0x0100, 8}, {0x0080, 7}, {0x0040, 8}};
    for (const auto& field : kSkipped) {
        // The date lies between the fields of 0x4000 and 0x1000, so it is read at the 0x1000 entry
        // whether or not that bit is set. With bitmap 0x2004 nothing is skipped and the seven date
        // octets are read here.
        if (field.bit == 0x1000 && (bitmap & 0x2000) && readBcdDate(in, timestamp) != 0) {
            return -1;
        }
        if (bitmap & field.bit) {
            in.skip(field.size);
        }
    }
    static const struct {
        uint32_t bit;
        uint32_t expected;
        const char* message;
    } kChecked[] = {{0x0020, 0, "%s(): bad data, wrong patron header version (%u)\n"},
                    {0x0010, 0x20, "%s(): bad data, wrong CBEFF version (%u)\n"},
                    {0x0008, 0, "%s(): bad data, wrong subheader count (%u)\n"}};
    for (const auto& field : kChecked) {
        if (bitmap & field.bit) {
            uint32_t value = in.u8();
            if (value != field.expected) {
                lprintf(2, field.message, kName, value);
                return -1;
            }
        }
    }
    // Only 0x0004 and 0x2004, the bitmaps writeCBEFF3 produces, leave the flags as they are;
    // 0x0204, for example, adds the ISO conventions.
    const int bdbFlags = (bitmap & ~0x2000u) == 0x0004 ? flags : flags | kFlagIsoConventions;
    if (bitmap & 0x0004) {
        IsoInput bdb = in.sub(in.u32());
        return readBDB(bdb, reference, timestamp, bdbFlags);
    }
    return readBDB(in, reference, timestamp, bdbFlags);
}

namespace {

// The fields between the creation date and the BDB that format 6 skips.
void skipMiddleFields(IsoInput& in, uint32_t bitmap)
{
    // The tests run from the highest bit down, the order of the fields. A BIR from writeSimpleBIR
    // has only 0x002000 set in this range, so one octet is skipped.
    if (bitmap & 0x020000) skipCounted(in, 2);
    if (bitmap & 0x010000) in.skip(1);
    if (bitmap & 0x008000) in.skip(4);
    if (bitmap & 0x004000) in.skip(1);
    if (bitmap & 0x002000) in.skip(1);
    if (bitmap & 0x001000) skipCounted(in, 1);
    if (bitmap & 0x000800) skipCounted(in, 1);
    if (bitmap & 0x000400) skipCounted(in, 2);
    if (bitmap & 0x000200) skipCounted(in, 2);
    if (bitmap & 0x000100) skipCounted(in, 2);
    if (bitmap & 0x000080) skipCounted(in, 1);
    if (bitmap & 0x000040) in.skip(4);
}

// Chooses the reader by owner and type. Only a nested format 6 BIR raises the depth.
int readChild(IsoInput& in, KVDynSigReference& reference, uint32_t timestamp, int depth,
              int flags, uint32_t owner, uint32_t type)
{
    static const char kName[] = "readCBEFF6";
    if (owner == kCbeffOwner && type == kCbeffTypeFormat2) {
        return readCBEFF2(in, reference, timestamp, flags);
    }
    if (owner == kCbeffOwner && type == kCbeffTypeFormat3) {
        return readCBEFF3(in, reference, timestamp, flags);
    }
    if (owner == kCbeffOwner && type == kCbeffTypeFormat6) {
        return readCBEFF6(in, reference, timestamp, depth + 1, flags);
    }
    lprintf(3, "%s(): child BIR ignored (owner=%u, type=%u)\n", kName, owner, type);
    // Emptying the input keeps the caller from also reporting unused octets.
    in.skip(in.remaining());
    return 0;
}

}  // namespace

int readCBEFF6(IsoInput& in, KVDynSigReference& reference, uint32_t timestamp, int depth, int flags)
{
    static const char kName[] = "readCBEFF6";
    // Bounds the recursion through readChild: the entry has depth 0, so depth 8 is the last one
    // read.
    if (depth > kMaxCbeffDepth) {
        lprintf(2, "%s(): bad data, BIRs nested deeper than %d levels\n", kName, kMaxCbeffDepth);
        return -1;
    }
    const uint32_t headerVersion = in.u8();
    const uint32_t cbeffVersion = in.u8();
    if (headerVersion != 1 || cbeffVersion != 0x20) {
        lprintf(2, "%s(): bad data, wrong header version (%u) or CBEFF version (%u)\n", kName,
                headerVersion, cbeffVersion);
        return -1;
    }
    const uint32_t bitmap = in.u24();
    // Data of this system's own conventions has empty bitmaps at depths 0 and 1 and exactly
    // 0xE42020 at depth 2; another bitmap there selects the ISO conventions for what follows.
    if ((depth < 2 && bitmap != 0) || (depth == 2 && bitmap != 0xE42020)) {
        flags |= kFlagIsoConventions;
    }
    // Without the 0x800000 field both stay 0, which does not match the owner test below, so a BDB
    // is then ignored.
    uint32_t owner = 0, type = 0;
    if (bitmap & 0x800000) {
        owner = in.u16();
        type = in.u16();
    }
    if ((bitmap & 0x400000) && in.u8() != 0) {
        lprintf(2, "%s(): encrypted CBEFF not supported\n", kName);
        return -1;
    }
    in.skip(1);
    if (bitmap & 0x200000) in.skip(3);
    if (bitmap & 0x100000) in.skip(1);
    if (bitmap & 0x080000) skipCounted(in, 2);
    if ((bitmap & 0x040000) && readTextDate(in, timestamp, flags) != 0) {
        return -1;
    }
    skipMiddleFields(in, bitmap);
    if (bitmap & 0x000020) {
        // A sub-input of the stated length lets a BDB of another owner or type be passed over
        // without reading it.
        IsoInput bdb = in.sub(in.u32());
        if (owner == kCbeffOwner && type == kCbeffTypeIso) {
            int rc = readBDB(bdb, reference, timestamp, flags);
            if (rc != 0) {
                return rc;
            }
            if (bdb.remaining() > 0) {
                lprintf(3, "%s(): unused octets at end of BDB\n", kName);
            }
        } else {
            lprintf(3, "%s(): BDB ignored (owner=%u, type=%u)\n", kName, owner, type);
        }
    }
    const uint32_t children = in.u8();
    // One child is expected at each of the two outer levels; none, or two and more, switches the
    // conventions for the children but not for the BDB above, which has already been read.
    if (depth < 2 && children != 1) {
        flags |= kFlagIsoConventions;
    }
    for (uint32_t i = 0; i < children; ++i) {
        const uint32_t childOwner = in.u16();
        const uint32_t childType = in.u16();
        IsoInput child = in.sub(in.u32());
        // flags is not reset in the loop, so one such child also changes how its later siblings
        // are read.
        if (childType != kCbeffTypeFormat6) {
            flags |= kFlagIsoConventions;
        }
        int rc = readChild(child, reference, timestamp, depth, flags, childOwner, childType);
        if (rc != 0) {
            return rc;
        }
        if (child.remaining() > 0) {
            lprintf(3, "%s(): unused octets at end of child BIR\n", kName);
        }
    }
    if (bitmap & 0x000010) skipCounted(in, 4);
    if (bitmap & 0x00000F) {
        lprintf(2, "%s(): undefined presence bits 0x%.6x\n", kName, bitmap);
        return -1;
    }
    return 0;
}
