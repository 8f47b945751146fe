// The codecs, the session keys and the crypt states of encrypted sessions,
// checked against OpenSSL's AES-256-CTR and SHA-256.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "connector/session/session_codecs.h"
#include "connector/session/session_crypt.h"
#include "connector/session/session_key.h"
#include "connector/testing/ctr_reference.h"
#include "connector/testing/test_client.h"

namespace {

// A fixed secret lets the tests compute the expected keys with sha256 themselves.
const std::string kSecret("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a", 10);

// When ok is false, bytes is not looked at: the input is expected back unchanged.
struct Base16Case {
    std::string text;
    bool ok;
    std::string bytes;
};

// Covers both digit cases, blanks before pairs, and the ways a pair can be broken. The expected 00
// ff 7f is built with an explicit length because it begins with a NUL.
TEST(SessionCodecsTest, DecodeBase16)
{
    const Base16Case cases[] = {
        {"", true, ""},
        {"   ", true, ""},
        {"00ff7F", true, std::string("\x00\xff\x7f", 3)},
        {" 0a 0B  0c", true, "\x0a\x0b\x0c"},
        {"abc", false, ""},      // a single digit at the end
        {"0 a", false, ""},      // a blank inside a pair
        {"0g", false, ""},
        {"0a\n", false, ""},     // only blanks are skipped
    };
    for (const Base16Case& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(c.ok, decodeBase16(text)) << c.text;
        // A refused text must come back as it was, so the input itself is the expected value in
        // that case.
        EXPECT_EQ(c.ok ? c.bytes : c.text, text) << c.text;
    }
}

// The bytes fb ff split into the six-bit values 62, 63 and 60. The first two are exactly where the
// alphabets differ, so "+/8=" and "-_8=" must decode alike, and the URL-safe mode must refuse the
// standard form.
TEST(SessionCodecsTest, Base64AndBase16Out)
{
    std::string text = "+/8=";
    ASSERT_TRUE(decodeBase64(text, false));
    EXPECT_EQ(std::string("\xfb\xff", 2), text);
    text = "-_8=";
    ASSERT_TRUE(decodeBase64(text, true));
    EXPECT_EQ(std::string("\xfb\xff", 2), text);
    text = "+/8=";
    EXPECT_FALSE(decodeBase64(text, true));
    // One character holds six bits, too few for a byte.
    text = "a";
    EXPECT_FALSE(decodeBase64(text, false));
    text = "a*bc";
    EXPECT_FALSE(decodeBase64(text, false));

    text = std::string("\x00\xab\xff", 3);
    encodeBase16(text);
    EXPECT_EQ(" 00 ab ff", text);
    text.clear();
    encodeBase16(text);
    EXPECT_EQ("", text);
    EXPECT_EQ("AAECAw==", encodeBase64(std::string("\x00\x01\x02\x03", 4)));
    // 200 bytes make 268 characters, long enough for a line-breaking encoder to show itself.
    EXPECT_EQ(std::string::npos, encodeBase64(std::string(200, 'x')).find('\n'));
    EXPECT_EQ("0001ff", toHex(std::string("\x00\x01\xff", 3)));
}

// Shows the three line endings: no line length, a last line that is exactly full, and one that is
// cut short. The full line must not be followed by a blank one.
TEST(SessionCodecsTest, PrintHexBreaksLines)
{
    const unsigned char bytes[] = {1, 2, 3, 4};
    ::testing::internal::CaptureStdout();
    printHex("a", bytes, 4, 0);
    printHex("b", bytes, 4, 2);
    printHex("c", bytes, 3, 2);
    EXPECT_EQ("a: 01 02 03 04\nb:\n 01 02\n 03 04\nc:\n 01 02\n 03\n",
              ::testing::internal::GetCapturedStdout());
}

// The expected values append the direction letter to the secret and hash the whole, which must
// equal derive's hashing in two updates. The same secret thus yields a different key for each
// direction.
TEST(SessionKeyTest, DerivesOneKeyPerDirection)
{
    SessionKey toClient;
    SessionKey toServer;
    ASSERT_TRUE(toClient.derive(kSecret, "Base64", true, false));
    ASSERT_TRUE(toServer.derive(kSecret, "Base64", false, false));
    EXPECT_EQ(sha256(kSecret + "D"), std::string(reinterpret_cast<const char*>(toClient.key()), 32));
    EXPECT_EQ(sha256(kSecret + "U"), std::string(reinterpret_cast<const char*>(toServer.key()), 32));
    EXPECT_TRUE(toClient.initialised());
    EXPECT_FALSE(toClient.dummy());
    EXPECT_EQ("Base64", toClient.encoding());
}

// Uses the server-to-client direction, so the quiet run also passes through the random source
// check without output.
TEST(SessionKeyTest, KeyMaterialIsPrintedOnlyWhenVerbose)
{
    SessionKey key;
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(key.derive(kSecret, "binary", true, false));
    EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(key.derive(kSecret, "binary", true, true));
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(0u, printed.find("server to client key: "));
}

TEST(SessionKeyTest, NoRandomBytesFailsTheServerToClientKey)
{
    TestLogger logger;
    SessionKey key(&logger);
    // The switch is global: left set, it would fail later tests that need random bytes. It is
    // therefore put back before the results are checked.
    gRandomFails = true;
    const bool derived = key.derive(kSecret, "binary", true, false);
    gRandomFails = false;
    EXPECT_FALSE(derived);
    EXPECT_FALSE(key.initialised());
    EXPECT_NE(std::string::npos, logger.lines().find("nubex::Random::init() failed"));
    // The other direction needs no random bytes.
    gRandomFails = true;
    // Reuses the key object whose derivation just failed: derive sets its state anew, so an
    // earlier failure does not stick.
    const bool other = key.derive(kSecret, "binary", false, false);
    gRandomFails = false;
    EXPECT_TRUE(other);
}

// Encrypts answers, decodes them as a page would and decrypts them with an
// independent counter-mode stream.
class SessionCryptTest : public ::testing::TestWithParam<const char*> {
protected:
    std::string encoding() const { return GetParam(); }

    // Takes its argument by value because fromWire works in place; a piece that cannot be decoded
    // is reported as a failed expectation, not as an early return.
    std::string decode(std::string text) const
    {
        EXPECT_TRUE(fromWire(encoding(), text));
        return text;
    }
    std::string encode(const std::string& bytes) const { return toWire(encoding(), bytes); }
    std::string marker() const { return markerOf(encoding()); }
};

// Encrypts two pieces after a single begin, as a streamed capture does, and checks that marker and
// IV appear only in the first and that the key stream runs on into the second.
TEST_P(SessionCryptTest, AnswerPiecesContinueOneCounter)
{
    SessionKey key;
    ASSERT_TRUE(key.derive(kSecret, encoding(), true, false));
    SessionCrypt crypt(key);
    ASSERT_TRUE(crypt.begin());
    std::string first = "{\"samples\":[{\"x\":1,\"y\":2,\"p\":3,\"t\":4}]}";
    std::string second = "000030{\"done\":{\"event\":\"OKAction\"}}       ";
    const std::string plainFirst = first;
    const std::string plainSecond = second;
    ASSERT_TRUE(crypt.crypt(first));
    ASSERT_TRUE(crypt.crypt(second));

    std::string bytes = decode(first);
    ASSERT_EQ(marker(), bytes.substr(0, marker().size()));
    bytes.erase(0, marker().size());
    // Counter mode adds no padding, so after the marker the piece is the 16 IV bytes plus the
    // plaintext's own length.
    ASSERT_EQ(16 + plainFirst.size(), bytes.size());
    CtrReference reference(sha256(kSecret + "D"), bytes.substr(0, 16));
    EXPECT_EQ(plainFirst, reference.apply(bytes.substr(16)));
    // Uses the same reference object after the first piece, so its counter stands where that piece
    // ended. A restarted counter or a second IV in the answer would give different text.
    EXPECT_EQ(plainSecond, reference.apply(decode(second)));

    // A new message starts with a new IV.
    std::string again = plainFirst;
    ASSERT_TRUE(crypt.begin());
    ASSERT_TRUE(crypt.crypt(again));
    // Key and plaintext are the same as for the first piece, so only a different IV can make the
    // two texts differ.
    EXPECT_NE(first, again);
}

// Plays the client: the body is built as marker, IV and ciphertext and then encoded, the order
// that crypt has to undo. The IV is 16 readable characters, since the decrypting side accepts
// whatever the request carries.
TEST_P(SessionCryptTest, RequestsDecrypt)
{
    SessionKey key;
    ASSERT_TRUE(key.derive(kSecret, encoding(), false, false));
    const std::string iv = "0123456789abcdef";
    const std::string plain = "{\"action\":\"enumerate\"}";
    CtrReference reference(sha256(kSecret + "U"), iv);
    std::string body = encode(marker() + iv + reference.apply(plain));
    SessionCrypt crypt(key);
    ASSERT_TRUE(crypt.begin());
    ASSERT_TRUE(crypt.crypt(body));
    EXPECT_EQ(plain, body);
}

// Checks both directions without a derived key. The answer must show the placeholder IV and the
// readable text behind the marker, and the request must lose the same framing and nothing else.
TEST_P(SessionCryptTest, DummyModeFramesWithoutCipher)
{
    SessionKey toClient;
    toClient.setDummy(encoding(), true);
    SessionCrypt answer(toClient);
    ASSERT_TRUE(answer.begin());
    std::string text = "{}";
    ASSERT_TRUE(answer.crypt(text));
    EXPECT_EQ(marker() + "QXQXQXQXQXQXQXQX{}", decode(text));

    SessionKey toServer;
    toServer.setDummy(encoding(), false);
    SessionCrypt request(toServer);
    ASSERT_TRUE(request.begin());
    std::string body = encode(marker() + "QXQXQXQXQXQXQXQX{\"a\":1}");
    ASSERT_TRUE(request.crypt(body));
    EXPECT_EQ("{\"a\":1}", body);
}

// "binary" matches neither encoding name that SessionCrypt tests for, so its bytes pass through
// unencoded and carry no marker.
INSTANTIATE_TEST_SUITE_P(Encodings, SessionCryptTest, ::testing::Values("binary", "Base16", "Base64"));

// One refused request body with the log text that tells which check refused it.
struct BadRequest {
    const char* encoding;
    bool dummy;
    std::string body;
    const char* logged;
};

TEST(SessionCryptRequestTest, BadBodiesAreRefusedAndLogged)
{
    // Each body passes the checks before the one it is meant for: the twenty 'x' are valid Base64
    // without the marker, and the last body has its marker but only 4 of the 16 IV bytes.
    const BadRequest cases[] = {
        {"Base16", false, "zz", "invalid Base16-encoded data"},
        {"Base64", false, "!!!!", "invalid Base64-encoded data"},
        {"Base64", false, encodeBase64(std::string(20, 'x')), "data does not begin with 0xff 0xff"},
        {"binary", true, "short", "missing IV"},
        {"Base64", true, encodeBase64(std::string("\xff\xff", 2) + "QXQX"), "missing IV"},
    };
    for (const BadRequest& c : cases) {
        TestLogger logger;
        SessionKey key(&logger);
        // A real key has no length check of its own in unwrapRequest, so the "missing IV" cases
        // need the dummy mode.
        if (c.dummy)
            key.setDummy(c.encoding, false);
        else
            ASSERT_TRUE(key.derive(kSecret, c.encoding, false, false));
        SessionCrypt crypt(key);
        ASSERT_TRUE(crypt.begin());
        std::string body = c.body;
        EXPECT_FALSE(crypt.crypt(body)) << c.logged;
        // A false result alone would not tell the cases apart, so the logged reason is compared as
        // well.
        EXPECT_NE(std::string::npos, logger.lines().find(c.logged)) << logger.lines();
    }
}

// Five bytes do not complete the IV, so the block stream has nothing to put out, and crypt
// succeeds with an empty text. A caller therefore cannot take success as proof that the request
// held any data.
TEST(SessionCryptRequestTest, RealKeyBodyShorterThanItsIvDecryptsToNoText)
{
    TestLogger logger;
    SessionKey key(&logger);
    ASSERT_TRUE(key.derive(kSecret, "binary", false, false));
    SessionCrypt crypt(key);
    ASSERT_TRUE(crypt.begin());
    std::string body = "short";
    EXPECT_TRUE(crypt.crypt(body));
    EXPECT_EQ("", body);
    EXPECT_EQ(std::string::npos, logger.lines().find("missing IV")) << logger.lines();
}

TEST(SessionCryptRequestTest, NoRandomBytesNoAnswerCrypt)
{
    TestLogger logger;
    SessionKey key(&logger);
    ASSERT_TRUE(key.derive(kSecret, "binary", true, false));
    SessionCrypt crypt(key);
    // Set only after derive, which draws random bytes itself for this direction and would fail
    // first. This way the failure falls into begin.
    gRandomFails = true;
    const bool begun = crypt.begin();
    gRandomFails = false;
    EXPECT_FALSE(begun);
    EXPECT_NE(std::string::npos, logger.lines().find("nubex::Random::generate() failed"));
}

}  // namespace
