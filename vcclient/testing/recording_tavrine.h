/*
 * Turns each callback of the pad into an entry in a public list, so that a test can check what was
 * reported and in which order. Callbacks append under one lock and then signal, and waitUntil()
 * evaluates the test's condition under the same lock. While the pad thread runs, the lists are to
 * be read from inside such a condition.
 */
#pragma once
// Tavrine with callbacks that record what it reports, for the pad tests.
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "platform/testing/wait_until.h"
#include "vcclient/tavrine.h"

namespace zerr::testing {

class RecordingTavrine : public Tavrine {
public:
    using Bytes = std::vector<uint8_t>;
    using Tavrine::Tavrine;
    // Stops the callbacks while the lists, the lock and these overrides still exist; the base
    // destructor would run after they are gone.
    ~RecordingTavrine() override { shutdown(); }

    struct Ack {
        uint8_t id;
        uint8_t ok;
        bool operator==(const Ack& other) const { return id == other.id && ok == other.ok; }
    };

    std::vector<Bytes> inputs, results;
    std::vector<Ack> acks;
    std::vector<int> readyFlags;

    void set(const Bytes& report) { setFeature(report.data(), report.size()); }
    void get(const Bytes& request) { getFeature(request.data(), request.size()); }
    // Waits, bounded, until the test holds, under the record's lock.
    template <typename Test> bool waitUntil(Test test)
    {
        // The lock is taken inside the condition, so the test passed in must not call waitUntil()
        // itself: the mutex is not recursive.
        return harvox::testing::waitUntil(mLock, mChanged, [&] {
            std::lock_guard<std::mutex> guard(mLock);
            return test(*this);
        });
    }

protected:
    void inputReport(const uint8_t* data, size_t length) override { record(inputs, Bytes(data, data + length)); }
    void featureResult(const uint8_t* data, size_t length) override { record(results, Bytes(data, data + length)); }
    void featureAck(uint8_t reportId, uint8_t ok) override { record(acks, Ack{reportId, ok}); }
    void setReady(int flag) override { record(readyFlags, flag); }
    void deviceFound(const char*) override {}

private:
    template <typename List, typename Item> void record(List& list, Item item)
    {
        {
            std::lock_guard<std::mutex> guard(mLock);
            list.push_back(std::move(item));
        }
        // Signalled after the unlock, so a woken waiter can take the lock at once.
        mChanged.notify_all();
    }

    std::mutex mLock;
    std::condition_variable mChanged;
};

inline std::vector<uint8_t> readFixture(const std::string& name)
{
    // Binary mode keeps the bytes unchanged. A file that cannot be opened yields an empty vector,
    // not an error.
    std::ifstream in(std::string(VCCLIENT_FIXTURES) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace zerr::testing
