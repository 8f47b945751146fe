#pragma once
// A small BER decoder for the SNMP answers of the network pad search:
// `CSnmpDu` decodes a datagram into its message (`CSnmpSmi`: version,
// community and PDU), whose lists (`CSnmpMib`: SEQUENCEs and PDUs) hold the
// decoded values (`CSnmpData`); `getValue` finds the value that follows an
// object identifier in its list (the value of a variable binding).
//
// Malformed input throws std::runtime_error: an unknown tag, a length field
// of 0x80 or more than four bytes, an element that reaches beyond what
// encloses it (lengths are compared in 64 bits with what remains), a cut
// object identifier, bytes left over, or lists nested deeper than 32.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/base/non_copyable.h"

class CSnmpData {
public:
    // Subtypes of the decoded values.
    enum {
        eUndefined = 0,
        eInteger8 = 1,  // also NULL (one byte 0)
        eInteger16 = 2,
        eInteger32 = 3,
        eOctetString = 4,
        ePdu = 5,
        eSequence = 6,
        eObjectId = 7,
        eIpAddress = 8,
        eIntegerOther = 9,
    };

    CSnmpData() = default;
    CSnmpData(int tag, int subtype, const std::string& bytes);
    CSnmpData(const CSnmpData& other) = default;
    CSnmpData& operator=(const CSnmpData& other) = default;
    virtual ~CSnmpData() = default;

    // The value as text ("0x1010", "1.3.6.1.2.1.1.6.0", "192.168.001.010",
    // "41 42 -- AB"), or "Unsupported String conversion" for lists.
    std::string toString() const;
    int getTag() const { return mTag; }
    int getSubtype() const { return mSubtype; }
    const std::string& getBytes() const { return mBytes; }
    bool isList() const { return mSubtype == ePdu || mSubtype == eSequence; }

    // A copy of the same kind (a list with copies of its elements).
    virtual CSnmpData* clone() const;

protected:
    int mTag = -1;
    int mSubtype = eUndefined;
    std::string mBytes;
};

// Owned elements in the order of the message.
using CSnmpList = std::vector<CSnmpData*>;

class CSnmpMib : public CSnmpData {
public:
    // Decodes the content of a SEQUENCE or PDU; depth counts the lists
    // around it.
    CSnmpMib(int tag, int subtype, const uint8_t* content, size_t length, int depth = 0);
    CSnmpMib(const CSnmpMib& other);
    // Requires a list (subtype 5 or 6), else throws "CSnmpMib::= requires
    // CSnmpMib".
    CSnmpMib& operator=(const CSnmpData& other);
    CSnmpMib& operator=(const CSnmpMib& other);
    ~CSnmpMib() override;

    CSnmpData* clone() const override;
    const CSnmpList& getElements() const { return mElements; }
    // 0 with the value after the identifier, or 2.
    int getValue(const std::string& objectId, CSnmpData& value) const;

    // Reads a BER length at *cursor (not beyond end) and moves the cursor
    // past it.
    static uint64_t getLength(const uint8_t** cursor, const uint8_t* end);

private:
    void clear();

    CSnmpList mElements;
};

class CSnmpSmi : private de::quorvel::nubex::NonCopyable {
public:
    // Decodes the content of one message.
    CSnmpSmi(const uint8_t* content, size_t length);
    ~CSnmpSmi();

    const CSnmpList& getElements() const { return mElements; }
    int getValue(const std::string& objectId, CSnmpData& value) const;

private:
    CSnmpList mElements;
};

class CSnmpDu : private de::quorvel::nubex::NonCopyable {
public:
    CSnmpDu(const uint8_t* data, size_t length);
    ~CSnmpDu();

    // 0 with the value after the identifier; 2 when it does not occur or
    // the datagram held no message.
    int getValue(const std::string& objectId, CSnmpData& value) const;
    const CSnmpSmi* getMessage() const { return mMessage; }

private:
    CSnmpSmi* mMessage = nullptr;
};
