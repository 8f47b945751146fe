/*
 * Builds BER datagrams from small helpers and checks what the decoder makes of them. `tlv` wraps
 * content in a tag and a length, `binding` and `answer` nest it into a full response, and `decode`
 * and `valueText` take the result back to text. The tests cover lookups, the text of each value
 * kind, the error message of each kind of malformed input, ownership of copies, and randomly
 * changed datagrams. The helpers write lengths on their own, so malformed cases either spell out
 * raw bytes or wrap bad content in correct outer lengths.
 */
#include "paddriver/transport/net/snmp_data.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "paddriver/transport/net/udp_broadcast.h"
#include "utility/lprintf.h"

namespace {

// A BER element with a short or long length field as needed.
std::string tlv(uint8_t tag, const std::string& content)
{
    std::string element(1, static_cast<char>(tag));
    const size_t size = content.size();
    // The three forms meet the three ways sizes can be written here: 5 is 05, 200 is 81 C8, 264 is
    // 82 01 08. Content must stay below 65536 bytes, as two length bytes are the most this writes.
    if (size < 0x80) {
        element += static_cast<char>(size);
    } else if (size < 0x100) {
        element += "\x81";
        element += static_cast<char>(size);
    } else {
        element += "\x82";
        element += static_cast<char>(size >> 8);
        element += static_cast<char>(size & 0xFF);
    }
    return element + content;
}

// Takes numbers rather than a literal because the data contains zero bytes, at which a C string
// would end.
std::string bytes(std::initializer_list<int> values)
{
    std::string text;
    for (int value : values)
        text += static_cast<char>(value);
    return text;
}

// 0x2B is 43 = 1 * 40 + 3 and stands for the leading "1.3" in the dotted texts the tests look up.
const std::string kLocationOid = bytes({0x2B, 6, 1, 2, 1, 1, 6, 0});
const std::string kAddressOid = bytes({0x2B, 6, 1, 2, 1, 4, 20, 1, 1});

std::string binding(const std::string& oid, const std::string& value)
{
    // The value must follow its identifier directly in the same list, as the search returns the
    // next element.
    return tlv(0x30, tlv(0x06, oid) + value);
}

// A GetResponse as an adapter sends it.
std::string answer(const std::string& location, const std::string& address)
{
    const std::string bindings = binding(kLocationOid, tlv(0x04, location)) + binding(kAddressOid, tlv(0x40, address));
    // The three INTEGERs in front of the bindings are request id, error status and error index.
    // The four-byte id also takes the decoder through its 32-bit case.
    const std::string pdu = tlv(0xA2, tlv(0x02, bytes({0x10, 0x10, 0x10, 0x10})) + tlv(0x02, bytes({0})) +
                                          tlv(0x02, bytes({0})) + tlv(0x30, bindings));
    return tlv(0x30, tlv(0x02, bytes({0})) + tlv(0x04, "public") + pdu);
}

std::unique_ptr<CSnmpDu> decode(const std::string& datagram)
{
    // The decoder copies what it keeps, so callers may pass a temporary string.
    return std::make_unique<CSnmpDu>(reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size());
}

std::string valueText(const CSnmpDu& du, const char* oid)
{
    CSnmpData value;
    return du.getValue(oid, value) == 0 ? value.toString() : "(none)";
}

// Looks up values in a response, then decodes the request the program itself sends, so encoder and
// decoder are checked against each other.
TEST(SnmpDecoder, AnswersAndTheRequestDecode)
{
    std::unique_ptr<CSnmpDu> du = decode(answer("XT-MICRO-7", bytes({192, 168, 1, 10})));
    EXPECT_EQ("58 54 2d 4d 49 43 52 4f 2d 37 -- XT-MICRO-7", valueText(*du, "1.3.6.1.2.1.1.6.0"));
    EXPECT_EQ("192.168.001.010", valueText(*du, "1.3.6.1.2.1.4.20.1.1"));
    EXPECT_EQ("(none)", valueText(*du, "1.3.6.1.2.1.1.5.0"));
    EXPECT_EQ("(none)", valueText(*du, "1.3.6.1.2.1.1.6"));  // identifiers compare exactly

    CSnmpData value;
    ASSERT_EQ(0, du->getValue("1.3.6.1.2.1.4.20.1.1", value));
    EXPECT_EQ(0x40, value.getTag());
    EXPECT_EQ(CSnmpData::eIpAddress, value.getSubtype());

    // The value bound in a request is a NULL, which the decoder stores as a single zero byte;
    // hence tag 0x05 with the text "0x0".
    std::unique_ptr<CSnmpDu> request = decode(UdpBroadcast::request());
    ASSERT_EQ(0, request->getValue("1.3.6.1.2.1.2.2.1.6.1", value));
    EXPECT_EQ(0x05, value.getTag());
    EXPECT_EQ("0x0", value.toString());
    const CSnmpList& message = request->getMessage()->getElements();
    // An ASSERT, because the lines below index the elements 0 to 2.
    ASSERT_EQ(3u, message.size());
    EXPECT_EQ("0x0", message[0]->toString());
    EXPECT_EQ("70 75 62 6c 69 63 -- public", message[1]->toString());
    EXPECT_EQ(0xA0, message[2]->getTag());
    EXPECT_EQ("Unsupported String conversion", message[2]->toString());
}

TEST(SnmpDecoder, TextsOfValues)
{
    // Two rows sit on limits: 8F FF FF FF 7F is 4294967295, the largest subidentifier accepted,
    // and 88 37 is 1079, which splits into "2.999" because the top arc stops at 2. In the first of
    // them 86 48 is 6 * 128 + 72 = 840.
    const struct {
        int tag;
        std::string content;
        int subtype;
        const char* text;
    } cases[] = {
        {0x06, kLocationOid, CSnmpData::eObjectId, "1.3.6.1.2.1.1.6.0"},
        {0x06, bytes({0x2A, 0x86, 0x48, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}), CSnmpData::eObjectId, "1.2.840.4294967295"},
        {0x06, bytes({0x88, 0x37, 0x03}), CSnmpData::eObjectId, "2.999.3"},
        {0x02, bytes({0x05}), CSnmpData::eInteger8, "0x5"},
        {0x02, bytes({0x01, 0x02}), CSnmpData::eInteger16, "0x102"},
        {0x02, bytes({0x10, 0x10, 0x10, 0x10}), CSnmpData::eInteger32, "0x1010"},
        {0x02, bytes({0x01, 0x02, 0x03}), CSnmpData::eIntegerOther, "01 02 03"},
        {0x02, "", CSnmpData::eIntegerOther, ""},
        {0x40, bytes({0xC0, 0xA8, 0x01, 0x0A}), CSnmpData::eIpAddress, "192.168.001.010"},
        {0x04, "AB", CSnmpData::eOctetString, "41 42 -- AB"},
        {0x04, "", CSnmpData::eOctetString, " -- "},
        {0x05, "", CSnmpData::eInteger8, "0x0"},
    };
    for (const auto& c : cases) {
        // Each value is bound to the short identifier 2B 01, "1.3.1". It stands first, so rows
        // whose value is itself an identifier are still found by the lookup.
        const std::string datagram =
            tlv(0x30, tlv(0x02, bytes({0})) + tlv(0xA0, tlv(0x30, tlv(0x06, bytes({0x2B, 1})) + tlv(c.tag, c.content))));
        std::unique_ptr<CSnmpDu> du = decode(datagram);
        CSnmpData value;
        ASSERT_EQ(0, du->getValue("1.3.1", value)) << c.text;
        EXPECT_EQ(c.subtype, value.getSubtype()) << c.text;
        EXPECT_EQ(c.text, value.toString());
    }
    // This subtype does not come out of decoding; it is what a caller's `CSnmpData` holds before a
    // successful lookup.
    EXPECT_EQ("Undefined data type", CSnmpData().toString());
    EXPECT_EQ("0x0", CSnmpData(0x02, CSnmpData::eInteger32, "").toString());  // short bytes read as zeros
}

TEST(SnmpDecoder, MalformedDatagramsThrow)
{
    // The good datagram is also cut at each length from 1 up. Length 0 is left out because an
    // empty datagram decodes, to no message.
    const std::string good = answer("XT-MICRO-1", bytes({10, 0, 0, 1}));
    std::string deep = tlv(0x04, "x");
    // 40 lists inside a PDU go well past the limit of 32, so decoding throws before it reaches the
    // innermost string.
    for (int i = 0; i < 40; ++i)
        deep = tlv(0x30, deep);
    // The expected text names the layer that must reject the input: `CSnmpDu` for the outer frame,
    // `CSnmpSmi` for the message, `CSnmpMib` for lists and length fields. The row over 32 bits
    // encodes 90 80 80 80 00, 16 * 2^28 = 2^32, one more than the largest value accepted. The row
    // with four length bytes FF claims 4294967295 bytes where one is left.
    const struct {
        const char* what;
        std::string datagram;
        const char* error;
    } cases[] = {
        {"first byte", bytes({0x31, 0x00}), "CSnmpDu::CSnmpDu(): not a SnmpDu"},
        {"trailing byte", good + bytes({0x00}), "CSnmpDu::CSnmpDu(): not a SnmpDu"},
        {"trailing message cut", good + bytes({0x30, 0x05, 0x02}), "CSnmpDu::CSnmpDu() wrong message length"},
        {"tag without length", bytes({0x30}), "CSnmpDu::CSnmpDu() wrong message length"},
        {"length 0x85", bytes({0x30, 0x85, 1, 0, 0, 0, 0}), "CSnmpMib: Unsupported length field"},
        {"length 0x80", bytes({0x30, 0x80, 0x00, 0x00}), "CSnmpMib: Unsupported length field"},
        {"inner length 0x85", tlv(0x30, bytes({0x02, 0x85, 0, 0, 0, 0, 1, 0})), "CSnmpMib: Unsupported length field"},
        {"length field cut", bytes({0x30, 0x83, 0x01}), "CSnmpMib: length field cut off"},
        {"length beyond the datagram", bytes({0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}),
         "CSnmpDu::CSnmpDu() wrong message length"},
        {"element beyond the message", tlv(0x30, bytes({0x02, 0x05, 0x00})), "CSnmpSmi::CSnmpSmi() wrong message length"},
        {"element beyond its list", tlv(0x30, tlv(0xA0, bytes({0x02, 0x7F, 0x00}))),
         "CSnmpMib::CSnmpMib() wrong message length"},
        {"unknown tag in the message", tlv(0x30, tlv(0x06, kLocationOid)), "CSnmpSmi(): unknown data member"},
        {"unknown tag in a list", tlv(0x30, tlv(0xA0, tlv(0x41, "x"))), "CSnmpMib(): unknown data member"},
        {"PDU inside a list", tlv(0x30, tlv(0xA0, tlv(0xA1, ""))), "CSnmpMib(): unknown data member"},
        {"cut subidentifier", tlv(0x30, tlv(0xA0, tlv(0x06, bytes({0x2B, 0x86})))),
         "CSnmpMib(): malformed object identifier"},
        {"subidentifier over 32 bits", tlv(0x30, tlv(0xA0, tlv(0x06, bytes({0x2B, 0x90, 0x80, 0x80, 0x80, 0x00})))),
         "CSnmpMib(): malformed object identifier"},
        {"NULL with content", tlv(0x30, tlv(0xA0, tlv(0x05, "x"))), "CSnmpMib(): NULL with content"},
        {"nested too deep", tlv(0x30, tlv(0xA0, deep)), "CSnmpMib(): lists nested too deep"},
    };
    for (const auto& c : cases) {
        try {
            decode(c.datagram);
            // Reached when nothing was thrown. It records a failure without leaving the loop, so
            // the remaining rows still run.
            ADD_FAILURE() << c.what << ": decoded";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(c.error, error.what()) << c.what;
        }
    }
    // Every cut of a good answer is malformed.
    for (size_t length = 1; length < good.size(); ++length)
        EXPECT_THROW(decode(good.substr(0, length)), std::runtime_error) << length;
}

TEST(SnmpDecoder, MessagesListsAndCopies)
{
    // No message at all; of two messages the last one counts.
    CSnmpData value;
    EXPECT_EQ(2, decode("")->getValue("1.3.6.1.2.1.1.6.0", value));
    std::unique_ptr<CSnmpDu> two = decode(answer("first", bytes({1, 1, 1, 1})) + answer("second", bytes({2, 2, 2, 2})));
    EXPECT_EQ("002.002.002.002", valueText(*two, "1.3.6.1.2.1.4.20.1.1"));

    // An identifier at the end of its list selects nothing; the walk goes on.
    const std::string lonely = tlv(0x30, tlv(0x06, kLocationOid));
    // The first list ends right after the identifier; the same identifier in the next list has a
    // value and must be the one returned.
    const std::string datagram =
        tlv(0x30, tlv(0xA2, lonely + binding(kLocationOid, tlv(0x04, "here"))));
    EXPECT_EQ("68 65 72 65 -- here", valueText(*decode(datagram), "1.3.6.1.2.1.1.6.0"));

    // A copied list owns copies of the elements and outlives its source.
    std::unique_ptr<CSnmpMib> copy;
    {
        // The datagram's tree dies at the end of this block. The lookup in `copy` further down
        // would read freed elements if copying had shared pointers.
        std::unique_ptr<CSnmpDu> du = decode(answer("XT-MICRO-2", bytes({10, 0, 0, 2})));
        // Index 2 is the PDU, after version and community.
        const CSnmpData* pdu = du->getMessage()->getElements()[2];
        const CSnmpMib* list = dynamic_cast<const CSnmpMib*>(pdu);
        ASSERT_NE(nullptr, list);
        copy = std::make_unique<CSnmpMib>(*list);
        CSnmpMib assigned(*list);
        // Goes through the overload for `CSnmpData`, which finds out at run time that the source
        // is a list; the line above used the copy constructor.
        assigned = *pdu;
        EXPECT_EQ(list->getElements().size(), assigned.getElements().size());
        try {
            // Element 0 is the version INTEGER, so the same overload has to refuse it.
            assigned = *du->getMessage()->getElements()[0];
            ADD_FAILURE() << "an INTEGER was copied into a list";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ("CSnmpMib::= requires CSnmpMib", error.what());
        }
    }
    ASSERT_EQ(0, copy->getValue("1.3.6.1.2.1.4.20.1.1", value));
    EXPECT_EQ("010.000.000.002", value.toString());
    EXPECT_TRUE(copy->isList());
}

// Walks every element of the lists, as a caller looking at an answer does.
void touch(const CSnmpList& elements)
{
    for (const CSnmpData* element : elements) {
        // The text is thrown away; the call is there to read the element's bytes whatever their
        // length.
        element->toString();
        if (const CSnmpMib* list = dynamic_cast<const CSnmpMib*>(element))
            touch(list->getElements());
    }
}

// Mutated answers and requests either decode or throw std::runtime_error;
// nothing else (the sanitizers watch the rest). Bounded by count and time.
TEST(SnmpDecoder, MutationsDecodeOrThrow)
{
    // Logging is turned off for the many rounds, and the old level is put back after the loop for
    // the tests that follow.
    const int level = GetLogLevel();
    SetLogLevel(0);
    // The 200-character location pushes the enclosing lengths over 127 and the whole message to
    // 264 bytes, so mutations also hit length fields of the 81 and 82 forms.
    const std::vector<std::string> seeds = {answer("XT-MICRO-3", bytes({192, 0, 2, 2})), UdpBroadcast::request(),
                                            answer(std::string(200, 'x'), bytes({1, 2, 3, 4}))};
    // Bytes the decoder branches on, such as the tags 0x30 and 0x40 and length bytes from 0x80 up,
    // reach deeper paths more often than evenly random ones.
    const uint8_t special[] = {0x00, 0x02, 0x04, 0x05, 0x06, 0x30, 0x40, 0x7F, 0x80, 0x81, 0x82, 0x84, 0x85, 0xA0, 0xFF};
    // A fixed seed gives the same sequence of random numbers in each run; how many rounds are
    // reached can still depend on the time limit.
    std::mt19937 random(20261214);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int decoded = 0;
    for (int round = 0; round < 200000 && std::chrono::steady_clock::now() < deadline; ++round) {
        std::string data = seeds[random() % seeds.size()];
        const int edits = 1 + static_cast<int>(random() % 4);
        // Erasing or cutting can empty the string, and the next `random() % data.size()` would
        // then divide by zero.
        for (int e = 0; e < edits && !data.empty(); ++e) {
            const size_t at = random() % data.size();
            switch (random() % 5) {
            case 0:
                data[at] = static_cast<char>(data[at] ^ (1 << (random() % 8)));
                break;
            case 1:
                data[at] = static_cast<char>(special[random() % sizeof special]);
                break;
            case 2:
                // Inserting or erasing shifts the bytes behind it, so the lengths around that
                // place no longer fit their content.
                data.insert(at, 1, static_cast<char>(special[random() % sizeof special]));
                break;
            case 3:
                data.erase(at, 1);
                break;
            default:
                // Keeps the first `at` bytes; with `at` 0 the datagram becomes empty.
                data.resize(at);
                break;
            }
        }
        try {
            std::unique_ptr<CSnmpDu> du = decode(data);
            CSnmpData value;
            // The result does not matter, as the identifier may have been changed. `value` then
            // stays undefined, which `toString` must handle as well.
            du->getValue("1.3.6.1.2.1.1.6.0", value);
            value.toString();
            // Null when the edits left an empty datagram.
            if (du->getMessage() != nullptr)
                touch(du->getMessage()->getElements());
            ++decoded;
        } catch (const std::runtime_error&) {
        }
    }
    SetLogLevel(level);
    // Without a single decoded datagram the loop would have exercised nothing but the error paths.
    EXPECT_GT(decoded, 0);
    std::printf("%d mutated datagrams decoded\n", decoded);
}

}  // namespace
