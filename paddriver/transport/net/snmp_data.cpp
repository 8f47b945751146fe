/*
 * Turns the bytes of an SNMP datagram into a tree of owned elements and finds values in it by
 * object identifier. `CSnmpDu` strips the outer SEQUENCE, `CSnmpSmi` hands its content to `walk`,
 * and each SEQUENCE or PDU met there builds a `CSnmpMib`, whose constructor calls `walk` again one
 * level deeper. Elements copy their bytes, so the datagram may go away after decoding. Errors
 * travel as exceptions through the nested constructors, and `walkOwned` frees what its level had
 * built so far. A search runs down the same tree through `findValue`.
 */
#include "paddriver/transport/net/snmp_data.h"

#include <cstdio>
#include <stdexcept>

#include "utility/lprintf.h"

namespace {

// Bounds the recursion of `walk` through the `CSnmpMib` constructor, so that the input cannot
// decide how much stack is used.
constexpr int kDeepestList = 32;
constexpr uint64_t kLargestSubidentifier = 0xFFFFFFFFu;

// The dotted text of an object identifier's content; false when a
// subidentifier is cut off or does not fit 32 bits.
bool objectIdText(const std::string& bytes, std::string& text)
{
    // Each byte adds seven bits, and a set high bit says that more follow. 0x88 0x37 gives 8 * 128
    // + 55 = 1079.
    text.clear();
    uint64_t value = 0;
    bool first = true;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t byte = static_cast<uint8_t>(bytes[i]);
        value = value << 7 | (byte & 0x7F);
        // Tested after each byte, so `value` is at most 32 bits wide before the next shift and the
        // 64-bit variable cannot overflow.
        if (value > kLargestSubidentifier)
            return false;
        if (byte & 0x80)
            continue;
        // The first subidentifier holds two arcs as arc * 40 + second, and the top arc ends at 2:
        // 43 gives "1.3", 1079 gives "2.999".
        if (first) {
            const uint64_t arc = value < 40 ? 0 : value < 80 ? 1 : 2;
            text = std::to_string(arc) + "." + std::to_string(value - arc * 40);
            first = false;
        } else {
            text += "." + std::to_string(value);
        }
        value = 0;
    }
    // A set high bit in the last byte means the subidentifier was cut off. Empty content passes
    // and gives an empty text.
    return bytes.empty() || (static_cast<uint8_t>(bytes.back()) & 0x80) == 0;
}

std::string joined(const std::string& bytes, const char* format, const char* separator)
{
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Room enough for the formats in use: "%02x" and "%03d" write at most three characters for
        // a byte.
        char part[8];
        std::snprintf(part, sizeof part, format, static_cast<uint8_t>(bytes[i]));
        if (i > 0)
            text += separator;
        text += part;
    }
    return text;
}

// Bytes beyond the end read as 0, so `toString` works on a value shorter than its subtype says.
unsigned byteAt(const std::string& bytes, size_t index)
{
    return index < bytes.size() ? static_cast<uint8_t>(bytes[index]) : 0;
}

std::string hexText(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// `evaluated` is the length the element would have needed, `length` what its enclosing content
// offers. Both go to the log, just `error` into the exception.
[[noreturn]] void wrongLength(const char* function, uint64_t evaluated, size_t length, const char* error)
{
    lprintf3("%s(): illegal message, eval len (%d) != len (%d)\n", function, static_cast<int>(evaluated),
             static_cast<int>(length));
    throw std::runtime_error(error);
}

// What differs between the walk over a message and over a list.
struct Walk {
    const char* function;
    const char* wrongLengthError;
    const char* unknownError;
    // True directly inside a message, where PDUs are allowed but NULL, object identifiers and
    // addresses are not; false inside a list, where it is the other way round.
    bool message;
};

void release(CSnmpList& elements)
{
    for (CSnmpData* element : elements)
        delete element;
    elements.clear();
}

void logElement(const char* function, const char* format, const CSnmpData& element)
{
    // The level is asked first because `toString` builds a text for the whole element, wasted work
    // when nothing is logged.
    if (IsLogLevel(5))
        lprintf5(format, function, element.toString().c_str());
}

// Decodes the elements of content into the list, element by element.
void walk(const Walk& how, const uint8_t* content, size_t length, int depth, CSnmpList& elements)
{
    const uint8_t* cursor = content;
    const uint8_t* const end = content + length;
    while (cursor < end) {
        const int tag = *cursor++;
        // A tag needs at least one length byte after it; `getLength` reads that byte without
        // looking at `end`.
        if (cursor >= end)
            wrongLength(how.function, length + 1, length, how.wrongLengthError);
        const uint64_t size = CSnmpMib::getLength(&cursor, end);
        const uint64_t left = static_cast<uint64_t>(end - cursor);
        // `length - left` is what has been consumed so far. For content 02 05 00 one byte is left,
        // 5 > 1, and the log shows 2 + 5 = 7 against 3. After this test `size` fits `size_t` and
        // the cursor cannot pass `end`.
        if (size > left)
            wrongLength(how.function, length - left + size, length, how.wrongLengthError);
        const std::string bytes(reinterpret_cast<const char*>(cursor), static_cast<size_t>(size));
        CSnmpData* element = nullptr;
        if (tag == 0x30 || (how.message && tag >= 0xA0 && tag <= 0xAF)) {
            // A message starts at depth 0 and its lists decode at depth 1, so lists down to depth
            // 32 are built and one inside those throws.
            if (depth >= kDeepestList)
                throw std::runtime_error("CSnmpMib(): lists nested too deep");
            const bool sequence = tag == 0x30;
            element = new CSnmpMib(tag, sequence ? CSnmpData::eSequence : CSnmpData::ePdu, cursor,
                                   static_cast<size_t>(size), depth + 1);
            if (sequence)
                lprintf5("%s(): SnmpMib(0: Struct)\n", how.function);
            else
                lprintf5("%s(): SnmpMib(%x: Context)\n", how.function, static_cast<unsigned>(tag));
        } else if (tag == 0x02) {
            // Lengths such as 0 or 3 become `eIntegerOther`, which `toString` shows byte by byte
            // instead of as one number.
            const int subtype = size == 1   ? CSnmpData::eInteger8
                                : size == 2 ? CSnmpData::eInteger16
                                : size == 4 ? CSnmpData::eInteger32
                                            : CSnmpData::eIntegerOther;
            element = new CSnmpData(tag, subtype, bytes);
            logElement(how.function, how.message ? "%s(): Snmp Version %s\n" : "%s(): SnmpData %s\n", *element);
        } else if (tag == 0x04) {
            element = new CSnmpData(tag, CSnmpData::eOctetString, bytes);
            logElement(how.function, how.message ? "%s(): Snmp Community %s\n" : "%s(): SnmpData %s\n", *element);
        } else if (!how.message && tag == 0x05) {
            if (size != 0)
                throw std::runtime_error("CSnmpMib(): NULL with content");
            // The stored zero byte makes a NULL read as "0x0", like a one-byte INTEGER 0; the tag
            // still tells them apart.
            element = new CSnmpData(tag, CSnmpData::eInteger8, std::string(1, '\0'));
            logElement(how.function, "%s(): SnmpNull %s\n", *element);
        } else if (!how.message && tag == 0x06) {
            std::string text;
            // Checked while decoding, so `toString` can later ignore the result of `objectIdText`
            // for decoded elements.
            if (!objectIdText(bytes, text))
                throw std::runtime_error("CSnmpMib(): malformed object identifier");
            element = new CSnmpData(tag, CSnmpData::eObjectId, bytes);
            lprintf5("%s(): SnmpObject %s\n", how.function, text.c_str());
        } else if (!how.message && tag == 0x40) {
            element = new CSnmpData(tag, CSnmpData::eIpAddress, bytes);
            logElement(how.function, "%s(): SnmpAddress %s\n", *element);
        } else {
            lprintf3("%s(): unsupported message token(0x%02x)\n", how.function, static_cast<unsigned>(tag));
            throw std::runtime_error(how.unknownError);
        }
        elements.push_back(element);
        cursor += size;
    }
}

// Decodes into the list, which is emptied again when decoding fails.
void walkOwned(const Walk& how, const uint8_t* content, size_t length, int depth, CSnmpList& elements)
{
    try {
        walk(how, content, length, depth, elements);
    } catch (...) {
        // When a constructor throws, its destructor does not run, and the vector would free just
        // the pointers. The elements decoded before the failure are therefore deleted here.
        release(elements);
        throw;
    }
}

int findValue(const CSnmpList& elements, const std::string& objectId, CSnmpData& value)
{
    // Depth first, in message order, and the first match wins. An identifier that is last in its
    // list has no value and is passed over.
    for (size_t i = 0; i < elements.size(); ++i) {
        const CSnmpData* element = elements[i];
        if (element->isList()) {
            const CSnmpMib* list = dynamic_cast<const CSnmpMib*>(element);
            if (list != nullptr && list->getValue(objectId, value) == 0)
                return 0;
        } else if (element->getSubtype() == CSnmpData::eObjectId && i + 1 < elements.size() &&
                   element->toString() == objectId) {
            // Copies the `CSnmpData` part alone: tag, subtype and bytes. If the value is a list,
            // its elements are not in the copy.
            value = *elements[i + 1];
            return 0;
        }
    }
    return 2;
}

}  // namespace

CSnmpData::CSnmpData(int tag, int subtype, const std::string& bytes) : mTag(tag), mSubtype(subtype), mBytes(bytes)
{
}

std::string CSnmpData::toString() const
{
    switch (mSubtype) {
    case eUndefined:
        return "Undefined data type";
    case eInteger8:
        return hexText(byteAt(mBytes, 0));
    case eInteger16:
        return hexText(byteAt(mBytes, 0) << 8 | byteAt(mBytes, 1));
    case eInteger32:
        return hexText(byteAt(mBytes, 2) << 8 | byteAt(mBytes, 3));
    case eOctetString:
        return joined(mBytes, "%02x", " ") + " -- " + mBytes;
    case eObjectId: {
        std::string text;
        objectIdText(mBytes, text);
        return text;
    }
    case eIpAddress:
        return joined(mBytes, "%03d", ".");
    case eIntegerOther:
        return joined(mBytes, "%02x", " ");
    default:
        return "Unsupported String conversion";
    }
}

CSnmpData* CSnmpData::clone() const
{
    return new CSnmpData(*this);
}

CSnmpMib::CSnmpMib(int tag, int subtype, const uint8_t* content, size_t length, int depth)
    : CSnmpData(tag, subtype, std::string(reinterpret_cast<const char*>(content), length))
{
    const Walk how = {"CSnmpMib::CSnmpMib", "CSnmpMib::CSnmpMib() wrong message length",
                      "CSnmpMib(): unknown data member", false};
    walkOwned(how, content, length, depth, mElements);
}

// Starts with an empty list and leaves the deep copy to the assignment; copying the pointers would
// make two lists delete the same elements.
CSnmpMib::CSnmpMib(const CSnmpMib& other) : CSnmpData(other)
{
    *this = other;
}

CSnmpMib& CSnmpMib::operator=(const CSnmpMib& other)
{
    return *this = static_cast<const CSnmpData&>(other);
}

CSnmpMib& CSnmpMib::operator=(const CSnmpData& other)
{
    const CSnmpMib* list = dynamic_cast<const CSnmpMib*>(&other);
    // Both tests count: a plain `CSnmpData` copied from a list keeps the list subtype but has no
    // elements to clone.
    if (!other.isList() || list == nullptr)
        throw std::runtime_error("CSnmpMib::= requires CSnmpMib");
    if (list == this)
        return *this;
    // The clones are finished before this list is touched, so a failing `clone` leaves it as it
    // was.
    CSnmpList copies;
    try {
        for (const CSnmpData* element : list->mElements)
            copies.push_back(element->clone());
    } catch (...) {
        release(copies);
        throw;
    }
    // Must come before `clear`, since `other` may be an element of this very list and would be
    // deleted there.
    CSnmpData::operator=(other);
    clear();
    mElements.swap(copies);
    return *this;
}

CSnmpMib::~CSnmpMib()
{
    clear();
}

void CSnmpMib::clear()
{
    release(mElements);
}

CSnmpData* CSnmpMib::clone() const
{
    return new CSnmpMib(*this);
}

int CSnmpMib::getValue(const std::string& objectId, CSnmpData& value) const
{
    return findValue(mElements, objectId, value);
}

// The caller must make sure that at least one byte is left. Below 0x80 the byte is the length
// itself; otherwise its low seven bits count the length bytes that follow, high byte first: 82 01
// 2C gives 1 * 256 + 44 = 300.
uint64_t CSnmpMib::getLength(const uint8_t** cursor, const uint8_t* end)
{
    const uint8_t first = *(*cursor)++;
    if (first < 0x80)
        return first;
    const int count = first & 0x7F;
    if (count == 0 || count > 4) {
        lprintf2("%s(): %d bytes length fields are not supported\n", "CSnmpMib::getLength", count);
        throw std::runtime_error("CSnmpMib: Unsupported length field");
    }
    if (end - *cursor < count)
        throw std::runtime_error("CSnmpMib: length field cut off");
    uint64_t length = 0;
    for (int i = 0; i < count; ++i)
        length = length << 8 | *(*cursor)++;
    return length;
}

CSnmpSmi::CSnmpSmi(const uint8_t* content, size_t length)
{
    const Walk how = {"CSnmpSmi::CSnmpSmi", "CSnmpSmi::CSnmpSmi() wrong message length",
                      "CSnmpSmi(): unknown data member", true};
    walkOwned(how, content, length, 0, mElements);
}

CSnmpSmi::~CSnmpSmi()
{
    release(mElements);
}

int CSnmpSmi::getValue(const std::string& objectId, CSnmpData& value) const
{
    return findValue(mElements, objectId, value);
}

CSnmpDu::CSnmpDu(const uint8_t* data, size_t length)
{
    const char* function = "CSnmpDu::CSnmpDu";
    const uint8_t* cursor = data;
    const uint8_t* const end = data + length;
    // A datagram may hold several messages in a row; each replaces the one before, and an empty
    // datagram leaves `mMessage` null.
    while (cursor < end) {
        if (*cursor != 0x30) {
            lprintf3("%s(): unsupported message token(0x%02x)\n", function, static_cast<unsigned>(*cursor));
            // The destructor does not run for a constructor that throws, so an earlier message is
            // deleted by hand.
            delete mMessage;
            throw std::runtime_error("CSnmpDu::CSnmpDu(): not a SnmpDu");
        }
        ++cursor;
        try {
            if (cursor >= end)
                wrongLength(function, length + 1, length, "CSnmpDu::CSnmpDu() wrong message length");
            const uint64_t size = CSnmpMib::getLength(&cursor, end);
            const uint64_t left = static_cast<uint64_t>(end - cursor);
            if (size > left)
                wrongLength(function, length - left + size, length, "CSnmpDu::CSnmpDu() wrong message length");
            // Decoded before the old message is deleted: if this throws, `mMessage` still points
            // to the old one and the handler deletes it exactly once.
            CSnmpSmi* message = new CSnmpSmi(cursor, static_cast<size_t>(size));
            delete mMessage;
            mMessage = message;
            cursor += size;
        } catch (...) {
            delete mMessage;
            throw;
        }
    }
}

CSnmpDu::~CSnmpDu()
{
    delete mMessage;
}

int CSnmpDu::getValue(const std::string& objectId, CSnmpData& value) const
{
    return mMessage != nullptr ? mMessage->getValue(objectId, value) : 2;
}
