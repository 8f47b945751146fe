// The cost of reading request bodies of 64 KiB and 1 MiB, by Content-Length
// and by chunks, from a connection whose bytes are all there: what the body
// reader itself costs (growing the body, copying it), without the network.
// And the cost of one small exchange on a kept-alive connection: a request
// read (head and body) and its answer written and flushed, over and over on
// one server, each request in one receive as a client sends it after
// reading the answer before.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/http/http_server.h"
#include "foundation/net/connection.h"

namespace {

using namespace de::quorvel::nubex;

// Hands out the bytes of one message, at most a socket's worth per receive;
// repeating, the message again after each time it was all taken.
class MemoryConnection : public Connection {
public:
    explicit MemoryConnection(const std::string& bytes, bool repeating = false)
        : mBytes(bytes), mRepeating(repeating)
    {
    }

    int recvSomeOctets(void* buffer, size_t length, size_t& lengthDone, int32_t) override
    {
        if (mRepeating && mOffset == mBytes.size()) {
            mOffset = 0;
        }
        lengthDone = std::min({length, mBytes.size() - mOffset, kPiece});
        std::memcpy(buffer, mBytes.data() + mOffset, lengthDone);
        mOffset += lengthDone;
        return lengthDone > 0 || length == 0 ? kIoSuccess : kIoPeerClosed;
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
    static constexpr size_t kPiece = 65536;
    const std::string& mBytes;
    const bool mRepeating;
    size_t mOffset = 0;
};

std::string lengthRequest(size_t size)
{
    return "POST /capture HTTP/1.1\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" +
           std::string(size, 'x');
}

std::string chunkedRequest(size_t size)
{
    const size_t chunk = 16384;
    std::string request = "POST /capture HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (size_t sent = 0; sent < size; sent += chunk) {
        const size_t piece = std::min(chunk, size - sent);
        char line[32];
        std::snprintf(line, sizeof line, "%zx\r\n", piece);
        request += line + std::string(piece, 'x') + "\r\n";
    }
    return request + "0\r\n\r\n";
}

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Reports the bytes read per second and the page faults per body.
void readBodies(benchmark::State& state, const std::string& request, size_t size)
{
    const long faultsBefore = minorFaults();
    for (auto _ : state) {
        MemoryConnection connection(request);
        HTTPServer http(connection);
        std::vector<unsigned char> body;
        if (http.readRequest() != kHttpOk || http.readBody(&body, 32 << 20, true) != kHttpOk ||
            body.size() != size) {
            state.SkipWithError("body not read");
            break;
        }
        benchmark::DoNotOptimize(body.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.counters["faults"] = benchmark::Counter(static_cast<double>(minorFaults() - faultsBefore),
                                                  benchmark::Counter::kAvgIterations);
}

void BM_ReadBody_ContentLength(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    readBodies(state, lengthRequest(size), size);
}

void BM_ReadBody_Chunked(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    readBodies(state, chunkedRequest(size), size);
}

void BM_KeptAliveExchange(benchmark::State& state)
{
    const std::string request = "POST /capture/start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}";
    const std::string answer = "{}";
    MemoryConnection client(request, true);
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

BENCHMARK(BM_ReadBody_ContentLength)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_ReadBody_Chunked)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_KeptAliveExchange);

}  // namespace
