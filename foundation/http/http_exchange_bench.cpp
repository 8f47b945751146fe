// The cost of one small exchange on a kept-alive connection, without the
// network: a request read (head and body) and its answer written and
// flushed, over and over on one server, each request in one receive as a
// client sends it after reading the answer before.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/http/http_server.h"
#include "foundation/net/connection.h"

namespace {

using namespace de::quorvel::nubex;

// Gives the same request to each receive; takes every byte sent.
class RepeatingClient : public Connection {
public:
    explicit RepeatingClient(const std::string& request) : mRequest(request) {}

    int recvSomeOctets(void* buffer, size_t length, size_t& lengthDone, int32_t) override
    {
        lengthDone = std::min(length, mRequest.size());
        std::memcpy(buffer, mRequest.data(), lengthDone);
        return kIoSuccess;
    }
    int recvAllOctets(void* buffer, size_t length, size_t& lengthDone, int32_t timeoutMs) override
    {
        return recvSomeOctets(buffer, length, lengthDone, timeoutMs);
    }
    int sendSomeOctets(const void*, size_t length, size_t& lengthDone, int32_t) override
    {
        lengthDone = length;
        return kIoSuccess;
    }
    int sendAllOctets(const void* buffer, size_t length, size_t& lengthDone, int32_t timeoutMs) override
    {
        return sendSomeOctets(buffer, length, lengthDone, timeoutMs);
    }
    int close() override { return kIoSuccess; }
    void stop() override {}

private:
    const std::string& mRequest;
};

void BM_KeptAliveExchange(benchmark::State& state)
{
    const std::string request = "POST /capture/start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}";
    const std::string answer = "{}";
    RepeatingClient client(request);
    HTTPServer http(client);
    std::vector<unsigned char> body;
    for (auto _ : state) {
        body.clear();
        HTTPResponseHeader head;
        head.setVersion("HTTP/1.1");
        head.getFields().addField("Content-Length", static_cast<unsigned long>(answer.size()));
        if (http.readRequest() != kHttpOk || http.readBody(&body, 1 << 20, true) != kHttpOk ||
            http.sendResponse(head) != kIoSuccess ||
            http.getOutputConnection().sendOctets(answer.data(), answer.size()) != kIoSuccess ||
            http.flush() != kIoSuccess) {
            state.SkipWithError("exchange failed");
            break;
        }
        benchmark::DoNotOptimize(body.data());
    }
}

BENCHMARK(BM_KeptAliveExchange);

}  // namespace
