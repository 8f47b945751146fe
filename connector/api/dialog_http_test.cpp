// Dialogs end to end over HTTP with the mock device: a dialog is set (and
// converted), a capture ends with a tap on its OK button, and hostile
// documents and data get their error answers while the service goes on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "connector/common/json_helpers.h"
#include "connector/dialogs/peo/testing/peo_test_support.h"
#include "connector/session/session_codecs.h"
#include "connector/testing/test_client.h"
#include "sigformats/kv_dynsig_signature.h"

namespace {

std::string error(int code, const std::string& message)
{
    return "{\"error\":{\"code\":" + std::to_string(code) + ",\"message\":\"" + message + "\"}}";
}

// The dialog covers the mock display (640 x 480); its buttons lie above the
// mock's sine curve, so only the tap on OK reaches them.
const char kDialog[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<PadEntryOptions>\n"
    "  <Dialog>\n"
    "    <EmptyImage Width=\"640\" Height=\"480\" Color=\"#FFFFFF\" MarginColor=\"#000000\"/>\n"
    "    <Capture><Area Left=\"0\" Top=\"0\" Right=\"639\" Bottom=\"479\"/></Capture>\n"
    "    <Button Left=\"500\" Top=\"10\" Right=\"600\" Bottom=\"60\" Action=\"OKAction\"/>\n"
    "    <Button Left=\"20\" Top=\"10\" Right=\"120\" Bottom=\"60\" Action=\"CancelAction\"/>\n"
    "  </Dialog>\n"
    "</PadEntryOptions>\n";

// A request body: "action" and "data" as JSON strings, then more members.
std::string request(const char* action, const std::string& data, const std::string& more = std::string())
{
    std::unique_ptr<JsonValue> body(JsonValue::newObject());
    jsonSetString(body.get(), "action", action);
    jsonSetString(body.get(), "data", data);
    std::string text = jsonToText(*body);
    if (!more.empty())
        text.insert(text.size() - 1, "," + more);
    return text;
}

// The data of each chunk of a chunked body, the six-digit prefix removed.
std::vector<std::string> chunks(const std::string& body)
{
    std::vector<std::string> result;
    size_t at = 0;
    for (;;) {
        const size_t lineEnd = body.find("\r\n", at);
        if (lineEnd == std::string::npos)
            return result;
        const size_t size = std::strtoul(body.c_str() + at, nullptr, 16);
        if (size == 0)
            return result;
        const std::string payload = body.substr(lineEnd + 2, size);
        result.push_back(payload.size() > 6 ? payload.substr(6) : payload);
        at = lineEnd + 2 + size + 2;
    }
}

// A PNG file whose header claims 100000 x 100000 pixels.
std::string hugePng()
{
    auto chunk = [](const std::string& type, const std::string& data) {
        std::string out;
        for (int shift = 24; shift >= 0; shift -= 8)
            out += static_cast<char>(data.size() >> shift);
        const std::string body = type + data;
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
        out += body;
        for (int shift = 24; shift >= 0; shift -= 8)
            out += static_cast<char>(crc >> shift);
        return out;
    };
    const std::string header("\x00\x01\x86\xA0\x00\x01\x86\xA0\x08\x02\x00\x00\x00", 13);
    return std::string("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", header) +
           chunk("IDAT", peotest::zlibCompress(std::string(1000, '\0'))) + chunk("IEND", "");
}

class DialogOverHttp : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(client.connected());
        ASSERT_EQ(client.post("/capture/start", "{}").statusLine, "HTTP/1.1 200 OK");
        ASSERT_EQ(client.post("/capture", "{\"action\":\"select\",\"dev\":0}").statusLine, "HTTP/1.1 200 OK");
    }
    std::string post(const std::string& body) { return client.post("/capture", body).body; }

    // Between two requests a test builds documents of many MiB (a 65 MiB
    // zlib bomb among them), which a loaded machine can take longer over than
    // the server's default limit for an idle kept-alive connection.
    TestServer server{"keep-alive-timeout=0"};
    TestClient client{server.port()};
};

TEST_F(DialogOverHttp, ADialogIsAcceptedConvertedAndTappedOk)
{
    EXPECT_EQ(post(request("PadEntryOptions", kDialog)), "{}");
    const std::string converted = post(request("PadEntryOptions", kDialog, "\"convert\":true"));
    EXPECT_EQ(converted,
              "{\"PadEntryOptions\":{\"converted\":{\"PadEntryOptions\":[{\"Dialog\":["
              "{\"EmptyImage\":[{\"Width\":\"640\"},{\"Height\":\"480\"},{\"Color\":\"#FFFFFF\"},"
              "{\"MarginColor\":\"#000000\"}]},"
              "{\"Capture\":[{\"Area\":[{\"Left\":\"0\"},{\"Top\":\"0\"},{\"Right\":\"639\"},{\"Bottom\":\"479\"}]}]},"
              "{\"Button\":[{\"Left\":\"500\"},{\"Top\":\"10\"},{\"Right\":\"600\"},{\"Bottom\":\"60\"},"
              "{\"Action\":\"OKAction\"}]},"
              "{\"Button\":[{\"Left\":\"20\"},{\"Top\":\"10\"},{\"Right\":\"120\"},{\"Bottom\":\"60\"},"
              "{\"Action\":\"CancelAction\"}]}]}]}}}");

    const std::string capture = "{\"action\":\"capture\",\"sampleFormat\":\"json\",\"signatureFormat\":\"QUORVEL\"}";
    ASSERT_TRUE(client.send("POST /capture HTTP/1.1\r\nContent-Length: " + std::to_string(capture.size()) +
                            "\r\n\r\n" + capture));
    // A request that the server refuses and then closes the connection:
    // the stream's end shows as the connection's end. (A page that closes
    // its sending side has left: that would end the capture at once.)
    ASSERT_TRUE(client.send("POST /capture HTTP/1.0\r\n\r\n"));
    const HttpAnswer answer = client.receive();
    ASSERT_EQ(answer.statusLine, "HTTP/1.1 200 OK");
    const std::vector<std::string> data = chunks(answer.body);
    ASSERT_GE(data.size(), 2u);
    const std::string& done = data.back();
    ASSERT_EQ(done.rfind("{\"done\":{\"event\":\"OKAction\",\"signature\":\"", 0), 0u) << done;

    // The record holds the samples written before the tap, none of the tap.
    std::vector<std::string> written;
    for (const std::string& chunk : data) {
        if (chunk.rfind("{\"samples\"", 0) == 0)
            written.push_back(chunk.substr(0, chunk.find("}]}") + 3));
    }
    const size_t begin = done.find("\"signature\":\"") + 13;
    std::string record = done.substr(begin, done.find('"', begin) - begin);
    ASSERT_TRUE(decodeBase64(record, false));
    KVDynSigSignature signature;
    ASSERT_EQ(signature.loadSignature2(reinterpret_cast<const unsigned char*>(record.data()),
                                       static_cast<int>(record.size()), 0),
              0);
    ASSERT_EQ(static_cast<size_t>(signature.getVectorCount()), written.size() - 1);  // the last is pen up
    for (int i = 0; i < signature.getVectorCount(); ++i) {
        int x, y, p, t;
        signature.getVector(i, x, y, p, t);
        EXPECT_EQ("{\"samples\":[{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + ",\"p\":" +
                      std::to_string(p) + ",\"t\":" + std::to_string(t) + "}]}",
                  written[static_cast<size_t>(i)]);
    }
}

TEST_F(DialogOverHttp, AnotherRootElementIsRefusedWithItsLine)
{
    EXPECT_EQ(post(request("PadEntryOptions", "<?xml version=\"1.0\"?>\n\n<Dialog>\n</Dialog>")),
              error(1, "cannot parse PadEntryOptions: <Dialog>: expected <PadEntryOptions> (line 3)"));
}

TEST_F(DialogOverHttp, HostileDocumentsAndDataGetTheirAnswers)
{
    std::string deep = "<PadEntryOptions><Dialog>";
    for (int i = 0; i < 50000; ++i)
        deep += "<Capture>";
    const std::string bomb =
        encodeBase64(peotest::zlibCompress(std::string(size_t(65) << 20, ' ')));
    const std::string bombImage = "<PadEntryOptions><Dialog><Image Decode=\"Base64,zlib\">" + bomb +
                                  "</Image></Dialog></PadEntryOptions>";
    const struct {
        std::string body;
        std::string answer;
    } cases[] = {
        {request("PadEntryOptions", bomb, "\"decode\":[\"Base64\",\"zlib\"]"), error(1, "invalid zlib-encoded data")},
        {request("image", bomb, "\"decode\":[\"Base64\",\"zlib\"]"), error(1, "invalid zlib-encoded data")},
        {request("PadEntryOptions", "not/Base64*", "\"decode\":\"Base64\""), error(1, "invalid Base64-encoded data")},
        {request("PadEntryOptions", deep),
         error(1, "cannot parse PadEntryOptions: <Dialog>: element <Capture> not allowed here (line 1)")},
        {request("PadEntryOptions", "<PadEntryOptions><Dialog>"),
         error(1, "cannot parse PadEntryOptions: error 3 (no element found, line 1)")},
        {request("PadEntryOptions", "<PadEntryOptions><Dialog></PadEntryOptions>"),
         error(1, "cannot parse PadEntryOptions: error 7 (mismatched tag, line 1)")},
        {request("PadEntryOptions", bombImage, "\"convert\":true,\"imageFormat\":\"png\",\"imageEncode\":\"Base64\""),
         error(1, "Image: error while decompressing (line 1)")},
        {request("image", "aGVsbG8=", "\"decode\":\"Base64\""), error(1, "unknown image format")},
        {request("image", encodeBase64(hugePng()), "\"decode\":\"Base64\""), error(1, "invalid argument")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(post(c.body), c.answer) << c.body.substr(0, 120);

    // A dialog whose picture is too big is accepted, and refused by the capture.
    EXPECT_EQ(post(request("PadEntryOptions", "<PadEntryOptions><Dialog><Image Decode=\"Base64\">" +
                                                  encodeBase64(hugePng()) + "</Image></Dialog></PadEntryOptions>")),
              "{}");
    EXPECT_EQ(post("{\"action\":\"capture\",\"sampleFormat\":\"json\"}"),
              error(5, "Image: cannot load image, invalid argument"));
    EXPECT_EQ(post(request("PadEntryOptions",
                           "<PadEntryOptions><Dialog><EmptyImage Width=\"2147483647\" Height=\"2147483647\"/>"
                           "<Button Left=\"-2147483648\" Top=\"0\" Right=\"2147483647\" Bottom=\"1\" "
                           "Action=\"OKAction\"/></Dialog></PadEntryOptions>")),
              "{}");
    EXPECT_EQ(post("{\"action\":\"capture\",\"sampleFormat\":\"json\"}"),
              error(5, "EmptyImage: cannot create image, invalid argument"));
    // The service goes on serving.
    EXPECT_EQ(post(request("PadEntryOptions", kDialog)), "{}");
    EXPECT_EQ(post("{\"action\":\"image\",\"data\":\"" + encodeBase64(peotest::picture(8, 8, 0x123456, 3)) +
                   "\",\"decode\":\"Base64\"}"),
              "{}");
}

}  // namespace
