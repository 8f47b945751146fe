// Round trips of "enumerate" over kept-alive loopback connections, one and
// eight at a time.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>

#include "connector/testing/test_client.h"

namespace {

TestServer* sharedServer()
{
    static std::once_flag once;
    static std::unique_ptr<TestServer> server;
    std::call_once(once, [] { server.reset(new TestServer()); });
    return server.get();
}

void BM_EnumerateRoundTrip(benchmark::State& state)
{
    TestServer* server = sharedServer();
    TestClient client(server->port());
    if (client.post("/capture/start", "{}").statusLine != "HTTP/1.1 200 OK") {
        state.SkipWithError("no session");
        return;
    }
    for (auto _ : state) {
        // Each thread's start ends the session of the others, so a round trip
        // may also meet "session not active"; both are complete answers.
        const HttpAnswer answer = client.post("/capture", "{\"action\":\"enumerate\"}");
        if (!answer.complete) {
            state.SkipWithError("no answer");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EnumerateRoundTrip)->UseRealTime();
BENCHMARK(BM_EnumerateRoundTrip)->Threads(8)->UseRealTime();

}  // namespace
